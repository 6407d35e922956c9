/*
 * Checks how CloudConfig picks between a stored and a requested configuration file, and how it
 * fetches a new one over HTTPS. The file cases write JSON into a temporary folder, load it, and
 * look at which configuration applies and which files remain. The request cases run a loopback
 * server that recomputes the signature and form body, while a fake clock fixes the timestamp.
 * Results come back through a reporter callback that shares a locked list of records with the
 * waiting test. A request case sets up and loads the configuration, installs the reporter, starts
 * the request, and stops it before the next case begins.
 */
#include "src/browser/cloud_config.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "testing/http/http_test_server.h"
#include "testing/support/fake_clock.h"
#include "testing/support/recording_sleeper.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

constexpr char kVersion[] = "1.2.3.4";
// The characters go into the HMAC exactly as they stand, both here and in the reference signature,
// with no decoding step.
constexpr char kTestKey[] = "VGVzdEtleUZvclRoZUNsb3VkQ29uZmlnU2VydmljZTA=";

// Opening the file is the test, so a file that is present but cannot be read counts as absent.
bool Exists(const std::string& path) {
  std::ifstream in(path);
  return in.good();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Config(const std::string& version, const std::string& client_version_json) {
  return R"({"cloud_config_version":")" + version + R"(","client_version":)" + client_version_json +
         R"(,"tn":"t"})";
}

TEST(CloudConfigFiles, FilesAndProcessRoleDecideWhatApplies) {
  const std::string good = std::string("\"") + kVersion + "\"";
  struct Case {
    const char* name;
    const char* tn;
    const char* cloud;      // null: no file
    const char* requested;  // null: no file
    bool browser;
    bool applies;
    // Expected strategy_version() after Load; it is empty in the rows where nothing applies.
    const char* version;
    bool cloud_after;
    bool requested_after;
  };
  // These strings must outlive kCases, which keeps only their c_str() pointers.
  const std::string v1 = Config("v1", good);
  const std::string v2 = Config("v2", good);
  const std::string other_version = Config("v1", "\"9.9.9.9\"");
  const std::string number_version = Config("v1", "1234");
  // In the browser role a requested file replaces the stored one: "both" starts with v1 and v2,
  // applies v2, and leaves only the cloud file. A stored file that is broken or made for another
  // client version is removed there, while the child role applies it unchanged and leaves both
  // names alone.
  const Case kCases[] = {
      {"no files", "t", nullptr, nullptr, true, false, "", false, false},
      {"requested only", "t", nullptr, v2.c_str(), true, true, "v2", true, false},
      {"both", "t", v1.c_str(), v2.c_str(), true, true, "v2", true, false},
      {"stored only", "t", v1.c_str(), nullptr, true, true, "v1", true, false},
      {"another client version", "t", other_version.c_str(), nullptr, true, false, "", false,
       false},
      {"client_version not a text", "t", number_version.c_str(), nullptr, true, false, "", false,
       false},
      {"broken JSON", "t", "{\"client_version\":", nullptr, true, false, "", false, false},
      {"child: stored file applies as it is", "t", other_version.c_str(), nullptr, false, true,
       "v1", true, false},
      {"child: never rotates", "t", nullptr, v2.c_str(), false, false, "", false, true},
      {"tn not a plain name", "../t", v1.c_str(), v2.c_str(), true, false, "", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row keeps the files that one row rotates or deletes from affecting the
    // next.
    zarn_testing::TempFolder data;
    // Files of a tn that is not a plain name sit under the plain one, where a
    // path built from it would lead.
    const std::string folder = "cloud_config/t/";
    if (c.cloud)
      data.WriteFile(folder + "cloud_config.json", c.cloud);
    if (c.requested)
      data.WriteFile(folder + "requested_cloud_config.json", c.requested);
    CloudConfig config;
    config.SetUp(data.path(), c.browser, kVersion);
    EXPECT_EQ(c.applies, config.Load(c.tn));
    EXPECT_EQ(c.version, config.strategy_version());
    EXPECT_EQ(c.cloud_after, Exists(data.Path(folder + "cloud_config.json")));
    EXPECT_EQ(c.requested_after, Exists(data.Path(folder + "requested_cloud_config.json")));
  }
}

TEST(CloudConfigRequest, FormEncodesEveryValue) {
  CloudConfigClientInfo info;
  info.pn = "zarn";
  info.tn = "t1";
  info.guid = "0123abcd";
  info.client_version = kVersion;
  info.cpu = "Intel(R) Core(TM) i5 & Co + 3.0GHz";
  // 16383.9 / 1024 is just under 16, and the form must say 16, so the fraction is not simply cut
  // off.
  info.memory_mb = 16383.9;
  info.gpu = "8086:1234 10de:abcd";
  // A space must become %20 and a literal plus %2B. The form encoding that writes a space as "+"
  // would fail here.
  EXPECT_EQ(
      "productNo=zarn&clientType=t1&guid=0123abcd&clientVersion=1.2.3.4"
      "&cpu=Intel%28R%29%20Core%28TM%29%20i5%20%26%20Co%20%2B%203.0GHz&memory=16"
      "&gpu=8086%3A1234%2010de%3Aabcd&cloudConfigVersion=v%2B1&Authorization=ab12",
      CloudConfigForm(info, "v+1", "ab12"));
  EXPECT_EQ(
      "appId:1002\r\nUUID:u\r\ntimestamp:5\r\nAuthorization:ab12\r\n"
      "Content-type: application/x-www-form-urlencoded\r\n",
      CloudConfigHeaderLines("u", "5", "ab12"));
  // The mask covers the value up to the line break, so the text after it survives. In the form
  // below, the value runs to the end of the text.
  EXPECT_EQ("appId:1002\r\nAuthorization:******\r\nx",
            MaskAuthorization("appId:1002\r\nAuthorization:ab12\r\nx"));
  EXPECT_EQ("u?a=1&Authorization=******", MaskAuthorization("u?a=1&Authorization=ab12"));
}

// Computes the expected signature directly with OpenSSL, so the code under test is not measured
// against itself. The result is lower-case hex.
std::string ReferenceHmacHex(const std::string& key, const std::string& text) {
  // HMAC is not told the size of this array. 32 bytes fit SHA-256 exactly, so a longer hash would
  // need a larger one.
  unsigned char digest[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 becomes "a7", and 32 bytes give 64 characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

// The service side of the loopback server: it checks the signed request as the
// real service does and answers from the case.
class CloudService {
 public:
  // The time is taken once, and the timestamp of each request is compared with it exactly, so the
  // client's clock must show the same value.
  explicit CloudService(int64_t now_ms) : now_ms_(now_ms) {}

  // Empty when the request is sound, else what is wrong.
  std::string Check(const zarn_testing::HttpRequest& request) const {
    const char* kOrder[] = {"appId", "UUID", "timestamp", "Authorization", "Content-type"};
    std::vector<std::string> names;
    // Other headers, such as those the HTTP client adds itself, are skipped, so only the relative
    // order of these five counts.
    for (const auto& header : request.headers) {
      for (const char* name : kOrder) {
        if (strcasecmp(header.first.c_str(), name) == 0)
          names.push_back(header.first);
      }
    }
    // The names are collected as received, so although the search above ignores case, the spelling
    // must match here. A missing or repeated header also makes the lists differ.
    if (names != std::vector<std::string>(std::begin(kOrder), std::end(kOrder)))
      return "header order";
    if (request.Header("appId") != "1002")
      return "appId";
    const std::string uuid = request.Header("UUID");
    // Accepts a version 4 UUID in lower case: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    if (!std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                           "[0-9a-f]{12}")))
      return "uuid " + uuid;
    const std::string timestamp = request.Header("timestamp");
    if (timestamp != std::to_string(now_ms_))
      return "timestamp " + timestamp;
    const std::string signature = ReferenceHmacHex(kTestKey, "1002&" + timestamp + "&" + uuid);
    if (request.Header("Authorization") != signature)
      return "signature";
    if (request.Header("Content-type") != "application/x-www-form-urlencoded")
      return "content type";
    // The values mirror those in Setup(): 8191 MB is sent as 8, and the version is empty because
    // no configuration was loaded. The signature from the header is repeated at the end of the
    // form.
    const std::string expected_body =
        "productNo=zarn&clientType=t1&guid=g&clientVersion=1.2.3.4&cpu=CPU%20%26%20more"
        "&memory=8&gpu=gpu&cloudConfigVersion=&Authorization=" +
        signature;
    if (request.body != expected_body)
      return "body " + request.body;
    return std::string();
  }

 private:
  int64_t now_ms_;
};

class CloudConfigRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server_.Start());
    // Setup() names this file as the CA bundle, so it has to exist before a request can verify the
    // loopback server's certificate.
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server_.WriteCaCertificate(data_.Path("ca.pem")));
  }

  // The setup holds plain pointers to the fixture's clock and the caller's sleeper, so both must
  // stay alive until the request has ended.
  CloudConfig::RequestSetup Setup(platform::base::Sleeper* sleeper) {
    CloudConfig::RequestSetup setup;
    setup.signing_key = kTestKey;
    setup.http.ca_bundle = data_.Path("ca.pem");
    setup.http.connect_timeout_ms = 5000;
    setup.http.total_timeout_ms = 10000;
    setup.clock = &clock_;
    setup.sleeper = sleeper;
    setup.client.pn = "zarn";
    setup.client.tn = "t1";
    setup.client.guid = "g";
    setup.client.client_version = kVersion;
    setup.client.cpu = "CPU & more";
    setup.client.memory_mb = 8191;
    setup.client.gpu = "gpu";
    return setup;
  }

  // Starts the request with a reporter that keeps the record.
  void Start(CloudConfig* config, const std::string& url, platform::base::Sleeper* sleeper) {
    config->SetUp(data_.path(), true, kVersion);
    config->Load("t1");
    config->SetReporter([this](const Json::Value& record) {
      // The lock pairs with WaitForRecord, which reads the list from the test's thread.
      std::lock_guard<std::mutex> hold(lock_);
      records_.push_back(record);
      reported_.notify_all();
    });
    config->StartRequest(url, Setup(sleeper));
  }

  bool WaitForRecord(Json::Value* record) {
    std::unique_lock<std::mutex> hold(lock_);
    // The condition is tested before waiting, so a record that arrived early is not missed. The
    // record stays in the list, and callers clear the list between cases.
    if (!reported_.wait_for(hold, std::chrono::seconds(30), [this] { return !records_.empty(); }))
      return false;
    *record = records_.front();
    return true;
  }

  std::string Url() const { return server_.Url("/live-cloud-control/vorla/init"); }
  std::string RequestedPath() const {
    return data_.Path("cloud_config/t1/requested_cloud_config.json");
  }

  zarn_testing::TempFolder data_;
  zarn_testing::HttpTestServer server_{zarn_testing::HttpTestServer::Scheme::kHttps};
  zarn_testing::FakeClock clock_;
  std::mutex lock_;
  std::condition_variable reported_;
  std::vector<Json::Value> records_;
};

TEST_F(CloudConfigRequestTest, AnswersDecideAttemptsWaitsFileAndReport) {
  // The wait doubles each time. Four attempts come with four waits, so a wait follows the last
  // failed attempt too.
  const std::vector<int64_t> all_waits = {2000, 4000, 8000, 16000};
  struct Case {
    const char* name;
    std::string answer;
    bool https_url;  // false: an http URL, no request made
    size_t attempts;
    std::vector<int64_t> waits;
    bool written;
    const char* result;
    int response_code;
    const char* strategy_version;
  };
  // A zero code counts as success even without a version, but then no file is written. A nonzero
  // numeric code is reported as it is, such as 7, and an unreadable answer gives -1. The http URL
  // goes through all four waits without one request reaching the server.
  const Case kCases[] = {
      {"success",
       R"({"code":0,"data":{"cloud_config_version":"c7","online_address":"x"}})",
       true,
       1,
       {},
       true,
       "success",
       0,
       "c7"},
      {"no version",
       R"({"code":0,"data":{"online_address":"x"}})",
       true,
       1,
       {},
       false,
       "success",
       0,
       ""},
      {"data an array", R"({"code":0,"data":[1]})", true, 1, {}, false, "success", 0, ""},
      {"service error", R"({"code":7})", true, 4, all_waits, false, "fail", 7, ""},
      {"not JSON", "<html>busy</html>", true, 4, all_waits, false, "fail", -1, ""},
      {"code as text", R"({"code":"0","data":{"cloud_config_version":"c7"}})", true, 4, all_waits,
       false, "fail", -1, ""},
      {"nested past the parser's limit", std::string(2000, '[') + std::string(2000, ']'), true, 4,
       all_waits, false, "fail", -1, ""},
      {"http URL", R"({"code":0,"data":{"cloud_config_version":"c7"}})", false, 0, all_waits, false,
       "fail", -1, ""},
  };
  CloudService service(clock_.NowMs());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A file left by the success case would be picked up by Load in the next Start.
    std::remove(RequestedPath().c_str());
    // A record left from the previous case would satisfy the next WaitForRecord at once.
    records_.clear();
    server_.ClearRequests();
    std::string fault;
    std::mutex fault_lock;
    // The old handler refers to locals of the previous pass, so it is dropped before a new one is
    // added.
    server_.ClearRoutes();
    server_.Handle("POST", "/live-cloud-control/vorla/init",
                   [&](const zarn_testing::HttpRequest& request) {
                     std::lock_guard<std::mutex> hold(fault_lock);
                     // Findings are appended, so a fault in any attempt remains visible after
                     // later attempts pass.
                     fault += service.Check(request);
                     return zarn_testing::HttpResponse::Text(200, c.answer, "application/json");
                   });
    // Declared before the CloudConfig that uses it, so it is destroyed after it.
    zarn_testing::RecordingSleeper sleeper;
    CloudConfig config;
    std::string url = Url();
    if (!c.https_url)
      url.replace(0, 5, "http");
    Start(&config, url, &sleeper);
    Json::Value record;
    ASSERT_TRUE(WaitForRecord(&record));
    config.StopRequest();
    EXPECT_EQ("", fault);
    EXPECT_EQ(c.attempts, server_.RequestCount("/live-cloud-control/vorla/init"));
    EXPECT_EQ(c.waits, sleeper.waits());
    EXPECT_EQ(c.written, Exists(RequestedPath()));
    if (c.written) {
      Json::Value stored;
      ASSERT_TRUE(platform::base::ParseJsonObject(ReadAll(RequestedPath()), &stored));
      // The answer's data has no client_version, so it was added on writing. It is the value a
      // later Load compares with the running version.
      EXPECT_EQ(kVersion, stored["client_version"].asString());
      EXPECT_EQ("x", stored["online_address"].asString());
    }
    EXPECT_EQ(c.result, record["result"].asString());
    EXPECT_EQ(c.response_code, record["response_code"].asInt());
    EXPECT_EQ(c.strategy_version, record["strategy_version"].asString());
    const std::string head = record["request_head"].asString();
    const std::string body = record["request_body"].asString();
    EXPECT_NE(std::string::npos, head.find("Authorization:******\r\n")) << head;
    // The record shows the posted form joined to the URL with a question mark, and it is filled in
    // even when no request was made.
    EXPECT_EQ(0u, body.find(url + "?productNo=zarn&")) << body;
    EXPECT_NE(std::string::npos, body.find("&Authorization=******")) << body;
    EXPECT_EQ(std::string::npos, (head + body).find(kTestKey));
  }
}

TEST_F(CloudConfigRequestTest, StopEndsAWaitAndAHeldPostWithoutAReport) {
  struct Case {
    const char* name;
    bool hold;
  } const kCases[] = {{"during a wait", false}, {"during a held post", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRoutes();
    server_.ClearRequests();
    records_.clear();
    zarn_testing::HttpRouteOptions options;
    options.hold_until_released = c.hold;
    server_.Serve("POST", "/live-cloud-control/vorla/init",
                  zarn_testing::HttpResponse::Text(200, R"({"code":5})"), options);
    // A real sleeper makes the first retry wait last its full two seconds, so StopRequest has a
    // wait to interrupt.
    platform::base::RealSleeper sleeper;
    CloudConfig config;
    Start(&config, Url(), &sleeper);
    // Stopping before the request has reached the server would test neither a wait nor a held
    // post.
    ASSERT_TRUE(
        server_.WaitForRequests("/live-cloud-control/vorla/init", 1, std::chrono::seconds(20)));
    const auto before = std::chrono::steady_clock::now();
    config.StopRequest();
    // Five seconds is less than the ten-second total timeout, so a held post must be broken off
    // and not merely run out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    std::lock_guard<std::mutex> hold(lock_);
    EXPECT_TRUE(records_.empty());
    server_.ReleaseHeld("/live-cloud-control/vorla/init");
  }
}

}  // namespace
}  // namespace Corvane
