/*
 * Checks what the client does to outgoing network requests and what it reports about finished
 * ones. The fixture puts OnBeforeResourceLoad into a request hook, and the test reads back the
 * referrer the hook gives for each combination of page and URL. The report test calls
 * BuildNetworkRequestReport directly and compares the JSON fields.
 */
#include "src/browser/client_handler_requests.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/cef/request_hook.h"

namespace Corvane {
namespace {

constexpr char kReferrer[] = "http://www.zarn.test/";

// The client's hook as every profile's interceptor asks it.
class RequestHookTest : public ::testing::Test {
 protected:
  RequestHookTest() {
    // The hook reads referrer_ when a request comes, not when it is set, so a test can change the
    // referrer between requests without setting the hook again.
    hook_.Set([this](platform::cef::NetworkRequest* request) {
      OnBeforeResourceLoad(request, referrer_);
    });
  }

  std::string referrer_ = kReferrer;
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
    // The initiator decides whether the page is local; when it is empty the first party URL is
    // used. An empty result means the service referrer was not applied.
    EXPECT_EQ(c.referrer, hook_.OnRequest("GET", c.url, c.initiator, c.first_party));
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
    // asString also converts numbers, so the comparison above would pass for a numeric code; the
    // type needs its own check.
    EXPECT_TRUE(report["code"].isString());
  }
  // A URL of the client's own scheme yields a null value, not a report with empty fields.
  EXPECT_TRUE(BuildNetworkRequestReport("zarn://classroom/a", "", 200).isNull());
}

}  // namespace
}  // namespace Corvane
