// The configuration and dispatch queries against loopback services: signed
// headers, server rotation, retries and stop, and the two answer parsers.
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <string>

#include "CURLHandle.h"
#include "ChatUtils.h"
#include "ZariWrapper.h"
#include "longlink/longlink_kit.h"
#include "quillet_seams.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace jw_chat {
namespace {

using testing_support::ScopedChatClock;
using Headers = std::map<std::string, std::string>;

// Computes the expected signatures straight from OpenSSL, independently of the engine's own
// signing. The 16 bytes of an MD5 digest become 32 lowercase hex digits.
std::string OpenSslMd5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  // Two hex digits and the terminating zero that snprintf writes.
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// One entry of the configuration's server list. The port goes in as a JSON number, since
// ConfigurationAnswers shows that a quoted port is refused. The texts are inserted without
// escaping, so arguments must not contain quotes or backslashes.
std::string GslbEntry(const std::string& hostname, const std::string& ip, int port) {
  return "{\"hostname\":\"" + hostname + "\",\"ipaddr\":\"" + ip + "\",\"port\":" +
         std::to_string(port) + ",\"protocol\":\"http\",\"url\":\"/dispatch\"}";
}

// Gives each test a fresh engine and loopback server, and shortens the retry intervals. The
// fixture shares its name with the class under test, so inside it the plain name means the
// fixture; the statics of the real class need the jw_chat:: prefix.
class AccessQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl takes proxy settings from the environment, and a proxy set on the machine could draw
    // the loopback requests away from the test server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "no_proxy", "NO_PROXY"})
      environment_.Unset(name);
    // Six attempts now wait about one second in total instead of fifty. The timing checks below
    // rely on the 200 ms.
    jw_chat::AccessQueries::attemptSpacingMs = 200;
    jw_chat::AccessQueries::waitStepMs = 20;
    engine_ = ZariWrapper::GetInstance();
    // The expected headers and signatures repeat this app id and key, so a change here must be
    // made there too. A failed ASSERT in SetUp skips the test body, but TearDown still runs.
    ASSERT_EQ(engine_->Init("app-1", "secret-key", folder_.path(), kDAZuzaRoleStudent), 0);
    ASSERT_EQ(server_.Start(), ::zarn_testing::HttpTestServer::kOk);
  }
  void TearDown() override {
    ZariWrapper::ReleaseInstance();
    base_chat::DefaultKit().Destroy();
    // The intervals are static and outlive the fixture, so they are put back for later tests in
    // the same process.
    jw_chat::AccessQueries::attemptSpacingMs = 10000;
    jw_chat::AccessQueries::waitStepMs = 100;
  }
  // A port of 0 leaves the port out of the URL, as ConfigurationAndDispatchUrls checks.
  void SetConfigServer(const std::string& hostname, const std::string& backupIp, uint16_t port) {
    JWSDKProperty property;
    property.configServer.protocol = "http";
    property.configServer.hostname = hostname;
    property.configServer.backupIp = backupIp;
    property.configServer.port = port;
    property.configServer.url = "/config";
    engine_->SetSDKProperty(property);
  }
  void ServeConfig(const std::string& gslb) {
    server_.Serve("GET", "/config",
                  ::zarn_testing::HttpResponse::Text(
                      200, "{\"stat\":0,\"data\":{\"gslb\":[" + gslb + "]}}", "application/json"));
  }

  ::zarn_testing::ScopedEnvironment environment_;
  ::zarn_testing::TempFolder folder_;
  ::zarn_testing::HttpTestServer server_;
  ZariWrapper* engine_ = nullptr;
};

TEST_F(AccessQueries, SignedHeadersUnderAFixedClock) {
  // The clock is in milliseconds. The auth headers use whole seconds, 1700000000, dropping the 123
  // ms; the dispatch timestamp is 1800 seconds later, 1700001800.
  ScopedChatClock clock(1700000000123);
  Headers dispatch;
  engine_->Queries().FillDispatchHeaders(dispatch);
  Headers auth;
  engine_->Queries().FillAuthHeaders(auth);
  const std::string agent = "ZedaZuv Windows (v2.1.9 2021.04.14)";
  // Comparing whole maps also fails on an extra header. The dispatch signature covers id, key and
  // time, each followed by a newline, the last one included.
  const Headers expectedDispatch{
      {"X-JW-AppID", "app-1"},
      {"X-JW-Timestamp", "1700001800"},
      {"X-JW-Version", "1"},
      {"X-JW-Signature", OpenSslMd5Hex("app-1\nsecret-key\n1700001800\n")},
      {"User-Agent", agent}};
  EXPECT_EQ(dispatch, expectedDispatch);
  // This signature has another layout: the key follows the time directly, with no separator
  // between them.
  const Headers expectedAuth{{"X-Auth-Appid", "app-1"},
                             {"X-Auth-TimeStamp", "1700000000"},
                             {"X-Auth-Sign", OpenSslMd5Hex("app-1&1700000000secret-key")},
                             {"User-Agent", agent}};
  EXPECT_EQ(auth, expectedAuth);
}

TEST_F(AccessQueries, ConfigurationAndDispatchUrls) {
  SetConfigServer("cfg.example", "10.0.0.9", 0);
  std::string url;
  // The stale value proves that the call clears the host when the URL itself carries the name.
  std::string host = "stale";
  engine_->Queries().GetConfigUrl(url, false, host);
  EXPECT_EQ(url, "http://cfg.example/config");
  EXPECT_EQ(host, "");
  // With the backup address in the URL, the server's name is handed back separately for the Host
  // header.
  engine_->Queries().GetConfigUrl(url, true, host);
  EXPECT_EQ(url, "http://10.0.0.9/config");
  EXPECT_EQ(host, "cfg.example");

  std::string error;
  ASSERT_EQ(engine_->Queries().ParseConfigData("{\"stat\":0,\"data\":{\"gslb\":[" +
                                                   GslbEntry("d1.example", "10.0.0.1", 81) + "," +
                                                   GslbEntry("d2.example", "10.0.0.2", 82) + "]}}",
                                               error),
            0);
  // One call's rotation: names, then addresses with Host, then names again.
  unsigned index = 0;
  // The caller holds the rotation state: each call reads index and useIp and moves them on.
  // Starting both anew would begin the rotation again at the first name.
  bool useIp = false;
  // Two servers in two forms make a cycle of four, so the fifth step equals the first.
  const std::pair<std::string, std::string> expected[] = {
      {"http://d1.example:81/dispatch", ""},
      {"http://d2.example:82/dispatch", ""},
      {"http://10.0.0.1:81/dispatch", "d1.example"},
      {"http://10.0.0.2:82/dispatch", "d2.example"},
      {"http://d1.example:81/dispatch", ""}};
  for (const auto& step : expected) {
    engine_->Queries().GetGslbUrl(url, index, useIp, host);
    EXPECT_EQ(url, step.first);
    EXPECT_EQ(host, step.second);
  }
}

TEST_F(AccessQueries, DispatchAnswers) {
  struct Row {
    const char* name;
    const char* body;
    int32_t result;
    const char* error;
  };
  // A missing address list fails the answer, while accelerated addresses alone are enough. In the
  // last row bad endpoints are dropped one by one without failing the answer: ports 0, 70000 and
  // -1 are out of range, 12x is not a number, and the numeric 8080 of s2 is refused because a
  // string is required here, the reverse of the configuration's rule.
  const Row rows[] = {
      {"not json", "<html>", -9999, "Parse gslb response failed, decode json failed.",},
      {"array root", "[1]", -9999, "Parse gslb response failed, decode json failed.",},
      {"stat as a string", "{\"stat\":\"0\"}", -9999, "Parse gslb response failed, stat failed."},
      {"stat with message", "{\"stat\":7,\"message\":\"busy\"}", -9999, "busy",},
      {"content not an object", "{\"stat\":0,\"content\":[]}", -9999,
       "parse gslb response failed, content error.",},
      {"no endpoints", "{\"stat\":0,\"content\":{\"token\":\"t\"}}", -9999,
       "parse gslb response failed, access address empty.",},
      {"only accelerated",
       "{\"stat\":0,\"content\":{\"endpoint\":[],\"tcp_acceleration\":[{\"host\":\"a\",\"port\":"
       "\"90\"}]}}",
       0, ""},
      {"ports", R"({"stat":0,"content":{"token":"tok","endpoint":[
          {"host":"s1","port":"8080"},{"host":"s2","port":8080},{"host":"s3","port":"0"},
          {"host":"s4","port":"70000"},{"host":"s5","port":"-1"},{"host":"s6","port":"12x"},
          {"port":"81"},"text"]}})",
       0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Empties the address lists so that no row can pass on addresses kept from an earlier one.
    engine_->Access().SetLists({}, {});
    std::string error;
    EXPECT_EQ(engine_->Queries().ParseDispatchData(row.body, error), row.result);
    EXPECT_EQ(error, row.error);
  }
  EXPECT_EQ(engine_->Access().Token(), "tok");
  // The last row left its normal list: one good entry of the eight.
  std::string error;
  // An empty endpoint array is accepted here and leaves the earlier list in place, since the
  // switches below still give s1.
  ASSERT_EQ(engine_->Queries().ParseDispatchData(R"({"stat":0,"content":{"endpoint":[]}})", error),
            0);
  // Only s1 was kept: every switch lands on it again.
  for (int i = 0; i < 3; ++i) {
    engine_->chooseAnotherAccess(false);
    EXPECT_EQ(engine_->Access().Host(), "s1");
    EXPECT_EQ(engine_->Access().Port(), 8080);
  }
}

TEST_F(AccessQueries, ConfigurationAnswers) {
  struct Row {
    const char* name;
    // A std::string rather than a literal pointer, because some bodies are assembled at run time
    // and the row must own them.
    std::string body;
    int32_t result;
    const char* error;
    int32_t servers;
  };
  const std::string good = GslbEntry("d1.example", "10.0.0.1", 81);
  // Each entry of the "no good entry" row breaks a rule: missing fields, protocol file, a slash in
  // the hostname, a space in the url, a quoted port. The last row shows that one good entry
  // suffices beside a bad one, here the number 1.
  const Row rows[] = {
      {"not json", "x", -9999, "Parse config response failed.", 0},
      {"stat as a string", "{\"stat\":\"0\"}", -9999, "Parse config response failed, stat error!",
       0},
      {"stat with message", "{\"stat\":7,\"message\":\"x\"}", -9999, "x", 0},
      {"gslb not an array", "{\"stat\":0,\"data\":{\"gslb\":{}}}", -9999,
       "Parse config response failed, data or gslb error.", 0},
      {"no good entry",
       "{\"stat\":0,\"data\":{\"gslb\":[{\"hostname\":\"h\"}," +
           std::string(
               "{\"hostname\":\"h\",\"ipaddr\":\"1.2.3.4\",\"port\":80,\"protocol\":\"file\","
               "\"url\":\"/d\"},"
               "{\"hostname\":\"h/x\",\"ipaddr\":\"1.2.3.4\",\"port\":80,\"protocol\":\"http\","
               "\"url\":\"/d\"},"
               "{\"hostname\":\"h\",\"ipaddr\":\"1.2.3.4\",\"port\":80,\"protocol\":\"http\","
               "\"url\":\"/d x\"},"
               "{\"hostname\":\"h\",\"ipaddr\":\"1.2.3.4\",\"port\":\"80\",\"protocol\":\"http\","
               "\"url\":\"/d\"}]}}"),
       -9999, "Parse config response failed, no gslb.", 0},
      {"good without sdkconfig", "{\"stat\":0,\"data\":{\"gslb\":[" + good + ",1]}}", 0, "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_EQ(engine_->Queries().ParseConfigData(row.body, error), row.result);
    EXPECT_EQ(error, row.error);
    // The only successful row stands last, so each failing row is checked against a list nothing
    // has filled yet. The table therefore doesn't show what a failed parse does to an existing
    // list.
    EXPECT_EQ(engine_->Queries().GslbServerCount(), row.servers);
  }
}

TEST_F(AccessQueries, TheSixthConfigurationAttemptGoesToTheBackupAddress) {
  ::zarn_testing::HttpRouteOptions failing;
  // The first five requests are dropped without an answer and the sixth gets the configuration,
  // which forces the query through all its attempts.
  failing.close_without_answer = true;
  failing.faults_for_first_requests = 5;
  server_.Serve("GET", "/config",
                ::zarn_testing::HttpResponse::Text(
                    200, "{\"stat\":0,\"data\":{\"gslb\":[" + GslbEntry("d", "127.0.0.1", 1) + "]}}"),
                failing);
  // Both the name and the backup address reach the same loopback server, so only the Host header
  // tells the two kinds of attempt apart.
  SetConfigServer("localhost", "127.0.0.1", server_.port());
  JWLiveInfo info;
  // The text is chosen for its encoding: the two UTF-8 bytes become %C3%A9, and in the location
  // the space becomes + and the ampersand %26.
  info.nickname = "n\xc3\xa9";
  info.location = "a b&c";
  engine_->SetLiveInfo(info);
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine_->Queries().UpdateConfig(error), 0) << error;
  // Six attempts have five gaps of 200 ms between them, so at least 1000 ms must pass.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5 * 200));
  const auto requests = server_.RequestsTo("/config");
  ASSERT_EQ(requests.size(), 6u);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(requests[i].Header("Host"), "localhost:" + std::to_string(server_.port()));
  // An attempt by name carries the port in its Host header; the one to the backup address carries
  // the bare configured name.
  EXPECT_EQ(requests[5].Header("Host"), "localhost");
  EXPECT_EQ(requests[5].query,
            "appId=app-1&jwId=&nickname=n%C3%A9&liveId=&businessId=&location=a+b%26c"
            "&sdkVer=v2.1.9+2021.04.14&agent=ZedaZuv+Windows&role=2");
  EXPECT_EQ(requests[5].Header("X-Auth-Appid"), "app-1");
  EXPECT_EQ(engine_->Queries().GslbServerCount(), 1);
}

TEST_F(AccessQueries, AMalformedConfigurationUrlFailsAtOnce) {
  // No configuration server has been set in this test, so there is no usable URL to request.
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine_->Queries().UpdateConfig(error), -9999);
  EXPECT_EQ(error, "config url para error");
  // The bound lies below the 200 ms spacing, so a single wait between attempts would already break
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(AccessQueries, DispatchRotatesAndSucceedsThroughTheSecondServer) {
  ::zarn_testing::HttpTestServer closed;
  // Starting and stopping a server yields a port that was just free, where a connection should now
  // be refused.
  ASSERT_EQ(closed.Start(), ::zarn_testing::HttpTestServer::kOk);
  const uint16_t closedPort = closed.port();
  closed.Stop();
  server_.Handle("GET", "/dispatch", [](const ::zarn_testing::HttpRequest&) {
    return ::zarn_testing::HttpResponse::Text(
        200, R"({"stat":0,"content":{"token":"tok","endpoint":[{"host":"127.0.0.1","port":"4001"}]}})");
  });
  std::string error;
  // The two entries differ only in their port, so the first attempt goes to the closed one and the
  // next to the live server.
  ASSERT_EQ(
      engine_->Queries().ParseConfigData(
          "{\"stat\":0,\"data\":{\"gslb\":[" + GslbEntry("localhost", "127.0.0.1", closedPort) +
              "," + GslbEntry("localhost", "127.0.0.1", server_.port()) + "]}}",
          error),
      0);
  EXPECT_EQ(engine_->Queries().GetAccessAddrs(error), 0) << error;
  EXPECT_EQ(engine_->Access().Token(), "tok");
  const auto requests = server_.RequestsTo("/dispatch");
  // One request shows that the rotation moved on after the failure and stopped at the first
  // success.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "appId=app-1&liveId=&location=&jwId=&businessId=");
  EXPECT_EQ(requests[0].Header("X-JW-AppID"), "app-1");
}

// An answer is kept up to the size cap; one byte more aborts the transfer,
// which then fails and is tried again like any other failed transfer.
TEST_F(AccessQueries, AnswersPastTheSizeCapFailTheTransfer) {
  const std::string configJson =
      "{\"stat\":0,\"data\":{\"gslb\":[" + GslbEntry("localhost", "127.0.0.1", server_.port()) +
      "]}}";
  const std::string dispatchJson =
      R"({"stat":0,"content":{"token":"tok","endpoint":[{"host":"127.0.0.1","port":"4001"}]}})";
  struct Row {
    const char* name;
    const char* path;
    int overLongAnswers;  // the first this-many answers are one byte past the cap
    int32_t result;
    size_t requests;
  };
  // libcurl's CURLE_WRITE_ERROR, which a transfer ends with when the write callback takes fewer
  // bytes than it was given.
  const int32_t kCurlWriteError = 23;
  // The request count follows from the over-long answers: six use up all six configuration
  // attempts and the error remains, while one costs a single retry and the second request
  // succeeds.
  const Row rows[] = {
      {"configuration at the cap", "/config", 0, 0, 1},
      {"configuration past the cap on every attempt", "/config", 6, kCurlWriteError, 6},
      {"dispatch at the cap", "/dispatch", 0, 0, 1},
      {"dispatch past the cap, then a normal answer", "/dispatch", 1, 0, 2},
  };
  SetConfigServer("localhost", "127.0.0.1", server_.port());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Routes and recorded requests are cleared for each row, since the final count must cover this
    // row alone.
    server_.ClearRoutes();
    server_.ClearRequests();
    const bool config = std::string(row.path) == "/config";
    const std::string json = config ? configJson : dispatchJson;
    // The counter is shared because the server keeps the handler, with its captures, beyond this
    // statement, and copies of it must count together.
    auto served = std::make_shared<std::atomic<int>>(0);
    const int overLong = row.overLongAnswers;
    server_.Handle("GET", row.path, [json, served, overLong](const ::zarn_testing::HttpRequest&) {
      std::string body = json;
      // Spaces after a JSON value are allowed, so padding changes the size but not the meaning.
      // With overLong at 1, the first request sees 0 and gets one byte too many; the second sees 1
      // and gets exactly the cap.
      body.resize(served->fetch_add(1) < overLong ? kMaxAnswerBytes + 1 : kMaxAnswerBytes, ' ');
      return ::zarn_testing::HttpResponse::Text(200, body, "application/json");
    });
    std::string error;
    if (config) {
      EXPECT_EQ(engine_->Queries().UpdateConfig(error), row.result) << error;
    } else {
      // The server list is parsed directly, so no configuration request is needed before the
      // dispatch query.
      ASSERT_EQ(engine_->Queries().ParseConfigData(configJson, error), 0);
      EXPECT_EQ(engine_->Queries().GetAccessAddrs(error), row.result) << error;
      EXPECT_EQ(engine_->Access().Token(), "tok");
    }
    EXPECT_EQ(server_.RequestCount(row.path), row.requests);
  }
}

TEST_F(AccessQueries, AStopDuringTheWaitEndsTheQueryWithinAWaitStep) {
  // The fixture's short intervals would hide a missed stop, because the wait would soon end by
  // itself. With 10000 ms between attempts, only an interrupted wait can finish in time.
  jw_chat::AccessQueries::attemptSpacingMs = 10000;
  jw_chat::AccessQueries::waitStepMs = 100;
  SetConfigServer("127.0.0.1", "127.0.0.1", server_.port());
  server_.Serve("GET", "/config", ::zarn_testing::HttpResponse::Text(200, "{}"),
                [] {
                  ::zarn_testing::HttpRouteOptions options;
                  // The first attempt has to fail, or the query would never enter the wait that
                  // the stop is meant to interrupt.
                  options.close_without_answer = true;
                  return options;
                }());
  engine_->GetToken("user", "pw", false, true, 0);
  // Once the request has arrived the query is known to be under way, so the stop can't come before
  // it starts.
  ASSERT_TRUE(server_.WaitForRequests("/config", 1, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine_->Logout(""), 0);
  // The bound allows ten wait steps of 100 ms, yet is a tenth of the spacing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // The stop must also prevent a second attempt, not just shorten the wait.
  EXPECT_EQ(server_.RequestCount("/config"), 1u);
}

// The engine is released only once no transfer handle is left: a thread that
// still holds one keeps the release waiting until it lets go.
TEST(AccessQueryRelease, ReleaseWaitsForTheLastTransferHandle) {
  ZariWrapper::GetInstance();
  // Held by pointer so that the test can let the handle go at a chosen moment.
  auto handle = std::make_unique<CURLHandle>();
  // The release blocks while the handle lives, so it needs its own thread; called here, it would
  // keep this thread from ever dropping the handle.
  std::thread releasing([&] { ZariWrapper::ReleaseInstance(); });
  // Waits until the release has really reached its wait. Otherwise the next check could pass
  // merely because the other thread had not started.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return ZariWrapper::ReleaseWaitsForHandles(); }));
  EXPECT_NE(ZariWrapper::GetExistingInstance(), nullptr);
  // This must come before the join, which would otherwise wait for a release that is itself
  // waiting for the handle.
  handle.reset();
  releasing.join();
  EXPECT_EQ(ZariWrapper::GetExistingInstance(), nullptr);
  // This test doesn't use the fixture, so its TearDown won't destroy the kit.
  base_chat::DefaultKit().Destroy();
}

}  // namespace
}  // namespace jw_chat
