/*
 * Checks the resolver's cache file from both sides: what is accepted when it is loaded, and what
 * the writers leave on disk. Tests put a file in a temporary folder, build a resolver over it with
 * a fake clock, and read the result through its getters or by parsing the file again. The last two
 * tests cover the text helpers for splitting lists and checking addresses and names, and need
 * neither file nor clock.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/base/json.h"
#include "platform/base/url.h"
#include "src/httpdns/http_dns_helper_private.h"
#include "src/httpdns/http_dns_text.h"
#include "src/settings/core_settings.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace vorla {
namespace network {
namespace {

constexpr int64_t kNowSeconds = 1700000000;
constexpr char kTn[] = "zarntest";

// A resolver that only reads and writes its cache file: stopped before Init,
// so Init loads the cache and starts nothing.
class CacheFixture : public ::testing::Test {
 protected:
  // The file is read during Init, so a test must write it before calling this. Each call builds a
  // new resolver, which sees the file as it stands then.
  std::unique_ptr<HttpDNSHelperPrivate> MakeResolver(const std::string& tn = kTn) {
    auto core = std::make_shared<settings::CoreSettings>();
    core->data_folder = temp_.path();
    auto resolver = std::make_unique<HttpDNSHelperPrivate>(core, 7, &clock_);
    resolver->Stop();
    resolver->Init("1.0.0.0", tn, true, true);
    return resolver;
  }
  // Built from kTn and not from the tn given to MakeResolver, so it is always
  // "zarntest_http_cache.json".
  std::string CacheFile() const { return std::string(kTn) + "_http_cache.json"; }
  std::string WriteCacheFile(const std::string& contents) {
    return temp_.WriteFile(CacheFile(), contents);
  }

  zarn_testing::TempFolder temp_;
  // The clock counts milliseconds while the file's "time" is in seconds, hence the factor of 1000.
  zarn_testing::FakeClock clock_{kNowSeconds * 1000};
};

// The rows fix the age limit at one day: an age of 86399 seconds is fresh and 86400 is stale. A
// stale file yields no hosts at all, while a fresh one without a boolean "enable" still yields its
// hosts but leaves the service disabled.
TEST_F(CacheFixture, LoadDecidesWhatToTrust) {
  const std::string fresh = std::to_string(kNowSeconds - 60);
  struct Case {
    const char* label;
    const char* contents;  // null: no file
    std::string time;
    bool enabled;
    std::vector<std::string> domains;  // as read with the service enabled
    std::vector<std::string> a_ips;
    int status;
  } cases[] = {
      {"no file", nullptr, "", false, {}, {}, kStatusNoCacheFile},
      {"root is an array", R"([{"a.example": "10.0.0.1"}])", "", false, {}, {}, 0},
      {"not JSON", "{\"a.example\": ", "", false, {}, {}, 0},
      {"fresh", R"({"a.example": "10.0.0.1,10.0.0.2", "time": %T, "enable": true})", fresh, true,
       {"a.example"}, {"10.0.0.1", "10.0.0.2"}, 0},
      {"one day old is stale", R"({"a.example": "10.0.0.1", "time": %T, "enable": true})",
       std::to_string(kNowSeconds - 86400), false, {}, {}, 0},
      {"two days old is stale (not trusted for ~1000 days)",
       R"({"a.example": "10.0.0.1", "time": %T, "enable": true})",
       std::to_string(kNowSeconds - 2 * 86400), false, {}, {}, 0},
      {"just under a day is fresh", R"({"a.example": "10.0.0.1", "time": %T, "enable": true})",
       std::to_string(kNowSeconds - 86399), true, {"a.example"}, {"10.0.0.1"}, 0},
      {"future time is fresh", R"({"a.example": "10.0.0.1", "time": %T, "enable": true})",
       std::to_string(kNowSeconds + 5000), true, {"a.example"}, {"10.0.0.1"}, 0},
      {"adjacent commas", R"({"a.example": "10.0.0.1,,10.0.0.2", "time": %T, "enable": true})",
       fresh, true, {"a.example"}, {"10.0.0.1", "", "10.0.0.2"}, 0},
      {"no enable loads disabled", R"({"a.example": "10.0.0.1", "time": %T})", fresh, false,
       {"a.example"}, {"10.0.0.1"}, 0},
      {"enable as text is disabled", R"({"a.example": "10.0.0.1", "time": %T, "enable": "true"})",
       fresh, false, {"a.example"}, {"10.0.0.1"}, 0},
      {"time as text is stale", R"({"a.example": "10.0.0.1", "time": "%T", "enable": true})",
       fresh, false, {}, {}, 0},
      {"extreme time does not overflow",
       R"({"a.example": "10.0.0.1", "time": -9223372036854775808, "enable": true})", "", false,
       {}, {}, 0},
      {"host as object, bad host name skipped",
       R"({"a.example": "10.0.0.1", "b.example": {"x": 1}, "c/../d": "10.0.0.9", "time": %T,
           "enable": true})",
       fresh, true, {"a.example"}, {"10.0.0.1"}, 0},
      {"only dotted quads are taken",
       R"({"a.example": "evil.example,10.0.0.1,010.0.0.2,10.0.0.3:80, 10.0.0.4,10.0.0.5",
           "time": %T, "enable": true})",
       fresh, true, {"a.example"}, {"10.0.0.1", "10.0.0.5"}, 0},
      {"empty value gives no addresses", R"({"a.example": "", "time": %T, "enable": true})", fresh,
       true, {"a.example"}, {}, 0},
  };
  for (const Case& c : cases) {
    // Removes the previous row's file, so that a row with null contents really runs without one.
    std::remove(temp_.Path(CacheFile()).c_str());
    if (c.contents) {
      std::string text = c.contents;
      // Puts the row's time in place of the first %T. Where the marker stands in quotes the time
      // becomes a JSON string, which the load must treat as stale.
      size_t at = text.find("%T");
      if (at != std::string::npos)
        text.replace(at, 2, c.time);
      WriteCacheFile(text);
    }
    auto resolver = MakeResolver();
    // Only a missing file gives kStatusNoCacheFile; a file that is unreadable as JSON or stale
    // leaves the status at 0.
    EXPECT_EQ(resolver->GetStatus(), c.status) << c.label;
    EXPECT_EQ(resolver->IsEnabled(), c.enabled) << c.label;
    // Must come after the IsEnabled check, which it would overwrite. Switching the service on
    // shows what was loaded even when the file left it disabled, and so tells a disabled file from
    // a stale one.
    resolver->SetEnabled(true);
    EXPECT_EQ(resolver->GetDomains(), c.domains) << c.label;
    // An empty piece between commas is kept as an empty address, but a piece that is no dotted
    // quad is dropped. In the "only dotted quads" row the name, the leading zero, the port and the
    // leading space each cost a piece, leaving two of six.
    EXPECT_EQ(resolver->GetIps("a.example"), c.a_ips) << c.label;
  }
}

TEST_F(CacheFixture, TnThatIsNoPlainNameGivesNoCachePath) {
  for (const char* tn : {"", "..", "a/b", "../zarntest"}) {
    // This file is enabled and its age is 0 by the fake clock, so a resolver that read it in spite
    // of its tn would report itself enabled.
    WriteCacheFile(R"({"a.example": "10.0.0.1", "time": 1700000000, "enable": true})");
    auto resolver = MakeResolver(tn);
    EXPECT_EQ(resolver->cache_path(), "") << tn;
    // Having no path is not the same as having no file: the status stays 0 here.
    EXPECT_EQ(resolver->GetStatus(), 0) << tn;
    EXPECT_FALSE(resolver->IsEnabled()) << tn;
    resolver->WriteCache({{"b.example", {"10.0.0.2"}}});
  }
  EXPECT_EQ(temp_.ReadFile("b.example"), "");
}

// The names the browser's proxy script takes at start: those of any file
// the service left enabled, however old, and only plain host names.
TEST_F(CacheFixture, CachedNamesOfAnyAgeUnlessDisabled) {
  // The time plays no part here: a value of 1 or no "time" at all still gives names. A host with
  // an empty string counts, while one whose value is a number does not.
  struct Case {
    const char* label;
    const char* contents;  // null: no file
    std::vector<std::string> names;
  } cases[] = {
      {"no file", nullptr, {}},
      {"not JSON", "{\"a.example\": ", {}},
      {"disabled", R"({"a.example": "10.0.0.1", "time": 1, "enable": false})", {}},
      {"no enable", R"({"a.example": "10.0.0.1", "time": 1})", {}},
      {"stale but enabled",
       R"({"a.example": "10.0.0.1", "b.example": "", "time": 1, "enable": true})",
       {"a.example", "b.example"}},
      {"bad names and values skipped",
       R"({"a b": "10.0.0.1", "c.example": 3, "d.example": "10.0.0.4", "enable": true})",
       {"d.example"}},
  };
  for (const Case& c : cases) {
    std::remove(temp_.Path(CacheFile()).c_str());
    if (c.contents)
      WriteCacheFile(c.contents);
    EXPECT_EQ(c.names, HttpDNSHelperPrivate::CachedDomainNames(temp_.Path(CacheFile())))
        << c.label;
  }
  // An empty path is what cache_path() returns for a tn that is no plain name, and it gives an
  // empty list.
  EXPECT_TRUE(HttpDNSHelperPrivate::CachedDomainNames("").empty());
}

// The steps build on one another's file, so their order matters: nothing on disk, a table, the
// table with "enable", a new table, and last a root that is an array.
TEST_F(CacheFixture, WritersKeepTheFileWholeAndDropEnable) {
  auto resolver = MakeResolver();
  ASSERT_EQ(resolver->cache_path(), temp_.Path(CacheFile()));

  // No file yet: setting "enable" writes nothing.
  resolver->WriteCacheEnable(true);
  EXPECT_EQ(temp_.ReadFile(CacheFile()), "");
  // An empty table writes nothing either.
  resolver->WriteCache({});
  EXPECT_EQ(temp_.ReadFile(CacheFile()), "");

  // Moved ten seconds past Init, so the check for 1700000010 shows that "time" is taken when the
  // table is written and not when the resolver was set up.
  clock_.Set((kNowSeconds + 10) * 1000);
  // A host without addresses is still written, as an empty string, so its name survives in the
  // file.
  resolver->WriteCache({{"b.example", {"10.0.0.2", "10.0.0.3"}}, {"c.example", {}}});
  Json::Value root;
  ASSERT_TRUE(platform::base::ParseJson(temp_.ReadFile(CacheFile()), &root));
  EXPECT_EQ(root["b.example"].asString(), "10.0.0.2,10.0.0.3");
  EXPECT_EQ(root["c.example"].asString(), "");
  EXPECT_EQ(root["time"].asInt64(), kNowSeconds + 10);
  // A file without "enable" loads as disabled, so WriteCacheEnable has to follow each WriteCache
  // for the table to be used at the next start.
  EXPECT_FALSE(root.isMember("enable"));

  resolver->WriteCacheEnable(true);
  ASSERT_TRUE(platform::base::ParseJson(temp_.ReadFile(CacheFile()), &root));
  EXPECT_TRUE(root["enable"].asBool());
  // Setting "enable" rewrites the existing file and must carry the addresses over.
  EXPECT_EQ(root["b.example"].asString(), "10.0.0.2,10.0.0.3");

  // A rewrite of the table drops "enable" again.
  resolver->WriteCache({{"b.example", {"10.0.0.4"}}});
  ASSERT_TRUE(platform::base::ParseJson(temp_.ReadFile(CacheFile()), &root));
  EXPECT_FALSE(root.isMember("enable"));

  // A root that is no object is left alone.
  WriteCacheFile("[1, 2]");
  // An array cannot take an "enable" member, so the file must stay byte for byte the same.
  resolver->WriteCacheEnable(false);
  EXPECT_EQ(temp_.ReadFile(CacheFile()), "[1, 2]");

  // Every write went through a temporary file that was renamed away.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
    names.push_back(entry.path().filename().string());
  // Comparing the whole listing catches a leftover file under any name. The order of directory
  // entries is unspecified, which does not matter with a single one expected.
  EXPECT_EQ(names, std::vector<std::string>{CacheFile()});
}

// An empty text gives no pieces, but a trailing comma does give a last empty one: "a," becomes "a"
// and "".
TEST(HttpDnsText, SplitAndJoin) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitText(c.text, ','), c.pieces) << c.text;
    // Joins the expected pieces and not the result of SplitText, so a mistake in one function
    // cannot hide a mistake in the other.
    EXPECT_EQ(JoinText(c.pieces), c.text) << c.text;
  }
}

TEST(HttpDnsText, AddressAndNameChecks) {
  struct Case {
    std::string text;
    bool quad;
    bool with_port;
    bool host;
  } cases[] = {
      {"10.0.0.1", true, true, true},
      {"255.255.255.255", true, true, true},
      {"256.0.0.1", false, false, true},
      {"10.0.0", false, false, true},
      {"010.0.0.1", false, false, true},
      {"10.0.0.1:8443", false, true, false},
      {"10.0.0.1:0", false, false, false},
      {"10.0.0.1:99999", false, false, false},
      {"10.0.0.1/x", false, false, false},
      {"api.zarn-client.example", false, false, true},
      {"a b.example", false, false, false},
      {"a.example&ip=1", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::base::IsDottedQuad(c.text), c.quad) << c.text;
    EXPECT_EQ(IsAddressWithPort(c.text), c.with_port) << c.text;
    EXPECT_EQ(IsPlainHostName(c.text), c.host) << c.text;
  }
}

}  // namespace
}  // namespace network
}  // namespace vorla
