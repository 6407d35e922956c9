/*
 * Checks how the mapper puts an address in place of a URL's host, and how it later finds that host
 * again. A call with an empty referrer rewrites a page's URL and stores the new URL as a key with
 * the original host. A call with a referrer searches those keys for one that contains it. Tests of
 * the second kind must therefore rewrite their pages first, through the same mapper. The addresses
 * come from a cache file alone.
 */
#include "src/httpdns/http_dns_url_mapper.h"

#include <gtest/gtest.h>

#include <memory>

#include "src/httpdns/http_dns_helper.h"
#include "src/httpdns/http_dns_helper_private.h"
#include "src/settings/core_settings.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace {

// Must stay equal to the "time" written as a literal in the cache file below, so that the cache
// has no age when it is loaded.
constexpr int64_t kNowSeconds = 1700000000;

// A mapper over a resolver fed only from a cache file.
class UrlMapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.WriteFile("zarntest_http_cache.json", R"({
      "api.example.com": "10.0.0.1",
      "b.example.com": "10.0.0.1",
      "svc.example.abcdef": "10.0.0.5",
      "bad.example.com": "10.0.0.1/x",
      "time": 1700000000,
      "enable": true})");
    auto core = std::make_shared<settings::CoreSettings>();
    core->data_folder = temp_.path();
    auto resolver = std::make_unique<vorla::network::HttpDNSHelperPrivate>(core, 3, &clock_);
    resolver->Stop();  // loads the cache at Init and starts nothing
    helper_ = std::make_unique<vorla::network::HttpDNSHelper>(std::move(resolver));
    helper_->Init("1.0.0.0", "zarntest", true, true);
    mapper_ = std::make_unique<HttpDNSUrlMapper>(helper_.get());
  }

  zarn_testing::TempFolder temp_;
  zarn_testing::FakeClock clock_{kNowSeconds * 1000};
  // The order of these members matters: mapper_ is given a pointer to helper_, whose resolver
  // points to clock_, and members are destroyed in reverse order.
  std::unique_ptr<vorla::network::HttpDNSHelper> helper_;
  std::unique_ptr<HttpDNSUrlMapper> mapper_;
};

// A host can be reported without a rewrite: it is filled in when a name was recognised but has no
// usable address, and stays empty when none was recognised. At most six letters of the top-level
// label are matched, so of abcdefgh the name ending in abcdef is looked up and "gh" stays behind
// the address.
TEST_F(UrlMapperTest, RewritesHostsWithTheirAddress) {
  struct Case {
    const char* label;
    std::string url;
    bool rewritten;
    std::string new_url;
    std::string host;
  } cases[] = {
      {"port kept", "https://api.example.com:8443/a?b", true, "https://10.0.0.1:8443/a?b",
       "api.example.com"},
      {"host repeated in the path", "http://api.example.com/api.example.com/p", true,
       "http://10.0.0.1/api.example.com/p", "api.example.com"},
      {"no scheme", "api.example.com/p", true, "10.0.0.1/p", "api.example.com"},
      {"host without a dot", "http://localhost:8080/x", false, "", ""},
      {"long top-level label is cut", "https://svc.example.abcdefgh/x", true,
       "https://10.0.0.5gh/x", "svc.example.abcdef"},
      {"cut name not configured", "https://api.example.comxyzw/x", false, "",
       "api.example.comxyz"},
      {"unconfigured host", "https://unknown.example.com/", false, "", "unknown.example.com"},
      {"other scheme", "zarn://classroom/index.html", false, "", ""},
      {"address that is no dotted quad", "https://bad.example.com/", false, "",
       "bad.example.com"},
      {"upper-case scheme does not match", "HTTPS://api.example.com/", false, "", ""},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each case starts with empty outputs.
    std::string new_url;
    std::string host;
    EXPECT_EQ(mapper_->GetIpUrl("", c.url, new_url, host), c.rewritten) << c.label;
    EXPECT_EQ(new_url, c.new_url) << c.label;
    EXPECT_EQ(host, c.host) << c.label;
  }
}

TEST_F(UrlMapperTest, SubRequestsFindTheirHostThroughTheReferrer) {
  std::string new_url;
  std::string host;
  ASSERT_TRUE(mapper_->GetIpUrl("", "https://api.example.com:8443/a?b", new_url, host));
  ASSERT_TRUE(mapper_->GetIpUrl("", "https://b.example.com/b", new_url, host));
  ASSERT_EQ(new_url, "https://10.0.0.1/b");

  struct Case {
    const char* label;
    std::string referrer;
    std::string url;
    bool found;
    std::string host;
  } cases[] = {
      {"referrer of the page", "https://10.0.0.1:8443/", "https://10.0.0.1:8443/img.png", true,
       "api.example.com"},
      // Both keys contain it; "https://10.0.0.1/b" sorts first ('/' < ':').
      {"first key in byte order", "https://10.0.0.1", "https://10.0.0.1/x.js", true,
       "b.example.com"},
      {"empty referrer", "", "https://10.0.0.1:8443/img.png", false, "unchanged"},
      {"referrer of no rewritten page", "https://10.9.9.9/", "https://10.9.9.9/x", false,
       "unchanged"},
  };
  for (const Case& c : cases) {
    // The marker text shows that a failed lookup leaves both outputs untouched. A successful one
    // returns the request's own URL, which already holds the address.
    std::string out_url = "unchanged";
    std::string out_host = "unchanged";
    EXPECT_EQ(mapper_->GetIpUrl(c.referrer, c.url, out_url, out_host), c.found) << c.label;
    EXPECT_EQ(out_host, c.host) << c.label;
    EXPECT_EQ(out_url, c.found ? c.url : "unchanged") << c.label;
  }
  // Lookups through a referrer add no keys, whether they succeed or not.
  EXPECT_EQ(mapper_->size(), 2u);
}

// The referrer is found wherever a key holds it, not only at a key's start,
// and the first such key in key order answers.
TEST_F(UrlMapperTest, ReferrerInsideAKeyIsFoundLikeOneAtItsStart) {
  std::string new_url;
  std::string host;
  ASSERT_TRUE(mapper_->GetIpUrl("", "https://api.example.com:8443/a", new_url, host));
  ASSERT_TRUE(
      mapper_->GetIpUrl("", "https://b.example.com/r?next=https://10.0.0.1:8443/", new_url, host));
  ASSERT_EQ(new_url, "https://10.0.0.1/r?next=https://10.0.0.1:8443/");
  ASSERT_TRUE(mapper_->GetIpUrl("", "svc.example.abcdef/p", new_url, host));
  ASSERT_EQ(new_url, "10.0.0.5/p");

  struct Case {
    const char* label;
    std::string referrer;
    bool found;
    std::string host;
  } cases[] = {
      {"held further in by a smaller key", "https://10.0.0.1:8443/", true, "b.example.com"},
      {"held at the start of one key only", "https://10.0.0.1:8443/a", true, "api.example.com"},
      {"longer than every key that begins like it", "https://10.0.0.1:8443/a?x", false, ""},
      {"a referrer without a scheme", "10.0.0.5/p", true, "svc.example.abcdef"},
      {"text inside a key's path", "next=", true, "b.example.com"},
      {"only the scheme", "http", true, "b.example.com"},
  };
  for (const Case& c : cases) {
    std::string out_url;
    std::string out_host;
    EXPECT_EQ(mapper_->GetIpUrl(c.referrer, "https://10.0.0.1/x.png", out_url, out_host), c.found)
        << c.label;
    EXPECT_EQ(out_host, c.host) << c.label;
  }
}

TEST(UrlMapperText, ExtractAndReplace) {
  EXPECT_EQ(HttpDNSUrlMapper::ExtractHost("https://a.b-c.test:1/x"), "a.b-c.test");
  EXPECT_EQ(HttpDNSUrlMapper::ExtractIpv4("http://192.168.10.255:80/x"), "192.168.10.255");
  // An address counts only in the host's place, not in the path.
  EXPECT_EQ(HttpDNSUrlMapper::ExtractIpv4("https://a.example/10.0.0.1"), "");
  // When the host to replace does not occur in the URL the result is empty, not the unchanged URL.
  EXPECT_EQ(HttpDNSUrlMapper::ReplaceHost("https://a.example/", "b.example", "10.0.0.1"), "");
}

}  // namespace
