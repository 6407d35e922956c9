#include "src/browser/client_handler_requests.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/cef/request_hook.h"
#include "src/httpdns/http_dns_url_mapper.h"
#include "src/httpdns/ihttp_dns_helper.h"

namespace Corvane {
namespace {

constexpr char kReferrer[] = "http://www.zarn.test/";

// One address by host name, as the resolver's table would hold it.
class TestResolver : public vorla::network::IHttpDNSHelper {
 public:
  TestResolver() : addresses_({{"api.zarn.test", "10.0.0.2"}}) {}
  ~TestResolver() = default;
  void Init(const std::string&, const std::string&, bool, bool) override {}
  std::vector<std::string> GetDomains() override { return {}; }
  std::string GetIp(const std::string& host) override {
    auto it = addresses_.find(host);
    return it == addresses_.end() ? std::string() : it->second;
  }
  std::vector<std::string> GetIps(const std::string& host) override { return {GetIp(host)}; }
  std::string GetClientIp() override { return std::string(); }
  int GetStatus() override { return 0; }

 private:
  std::map<std::string, std::string> addresses_;
};

// The client's hook as every profile's interceptor asks it.
class RequestHookTest : public ::testing::Test {
 protected:
  RequestHookTest() : mapper_(&resolver_) {
    hook_.Set([this](platform::cef::NetworkRequest* request) {
      OnBeforeResourceLoad(request, &mapper_, referrer_);
    });
  }

  std::string referrer_ = kReferrer;
  TestResolver resolver_;
  HttpDNSUrlMapper mapper_;
  platform::cef::RequestHook hook_;
};

TEST_F(RequestHookTest, LocalPagesSendTheServiceReferrer) {
  struct Case {
    const char* label;
    std::string service_referrer;
    std::string initiator;
    std::string first_party;
    std::string url;
    std::string referrer;
  } cases[] = {
      {"classroom page", kReferrer, "zarn://classroom", "", "http://api.zarn.test/a", kReferrer},
      {"no initiator: the top document", kReferrer, "", "zarn://classroom/index.html",
       "http://api.zarn.test/a", kReferrer},
      {"localhost page", kReferrer, "http://localhost:3000", "", "http://api.zarn.test/a",
       kReferrer},
      {"other page keeps its own", kReferrer, "https://other.test", "", "http://api.zarn.test/a",
       ""},
      // The engine would cancel such a request rather than send it.
      {"https referrer to http", "https://www.zarn.test/", "zarn://classroom", "",
       "http://api.zarn.test/a", ""},
      {"https referrer to https", "https://www.zarn.test/", "zarn://classroom", "",
       "https://api.zarn.test/a", "https://www.zarn.test/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    referrer_ = c.service_referrer;
    EXPECT_EQ(c.referrer, hook_.OnRequest("GET", c.url, c.initiator, c.first_party));
  }
  // The engine cannot carry a rewrite: the mapper is not even asked, so it
  // remembers no URL.
  EXPECT_EQ(0u, mapper_.size());
}

// The rewrite rule on the plain request: the two headers that stop it (an
// empty "disable-httpdns" counts as absent), and an engine that cannot carry it.
TEST(OnBeforeResourceLoadTest, HeadersThatKeepTheUrl) {
  TestResolver resolver;
  HttpDNSUrlMapper mapper(&resolver);
  struct Case {
    const char* label;
    std::map<std::string, std::string> headers;
    bool url_can_change;
    bool rewritten;
  } cases[] = {
      {"no header", {}, true, true},
      {"empty disable-httpdns", {{"disable-httpdns", ""}}, true, true},
      {"disable-httpdns set", {{"Disable-HttpDNS", "1"}}, true, false},
      {"already rewritten", {{"Vorla-Origin-URL", "http://api.zarn.test/"}}, true, false},
      {"engine cannot carry it", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    platform::cef::NetworkRequest request;
    request.url = "http://api.zarn.test/p";
    request.frame_url = "https://other.test";
    request.referrer = request.frame_url;
    request.headers = c.headers;
    request.url_can_change = c.url_can_change;
    OnBeforeResourceLoad(&request, &mapper, kReferrer);
    EXPECT_EQ("https://other.test", request.referrer);
    EXPECT_EQ(c.rewritten ? "http://10.0.0.2/p" : "http://api.zarn.test/p", request.url);
    EXPECT_EQ(c.rewritten ? "api.zarn.test" : "", request.GetHeaderByName("Host"));
  }
}

TEST(NetworkRequestReportTest, FieldsByStatusAndRewrite) {
  struct Case {
    std::string url;
    std::string origin;
    int status;
    std::string reported_url;
    std::string use_httpdns;
    std::string result;
  } cases[] = {
      {"http://a.test/x", "", 200, "http://a.test/x", "0", "success"},
      {"http://10.0.0.2/x", "http://a.test/x", 304, "http://a.test/x", "1", "success"},
      {"https://a.test/x", "", 404, "https://a.test/x", "0", "fail"},
      {"http://a.test/x", "", 0, "http://a.test/x", "0", "fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + std::to_string(c.status));
    const Json::Value report = BuildNetworkRequestReport(c.url, c.origin, c.status);
    EXPECT_EQ(c.reported_url, report["url"].asString());
    EXPECT_EQ(c.use_httpdns, report["use_httpdns"].asString());
    EXPECT_EQ(std::to_string(c.status), report["code"].asString());
    EXPECT_EQ(c.result, report["result"].asString());
    EXPECT_TRUE(report["code"].isString());
  }
  EXPECT_TRUE(BuildNetworkRequestReport("zarn://classroom/a", "", 200).isNull());
}

}  // namespace
}  // namespace Corvane
