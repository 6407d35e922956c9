// The chat services fixture: signatures checked, scripted answers, refusals and holds.
#include "testing/chat_services/chat_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <string>

#include "testing/http/tests/curl_client.h"

namespace zarn_testing {
namespace {

using Service = ChatServices::Service;

// Google Test builds a new fixture for each test, so scripted answers, counters and recorded log
// bodies start afresh every time. The server must be listening before a request URL is built,
// which is why SetUp asserts on Start.
class ChatServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(services_.Start(), HttpTestServer::kOk); }

  // The caller supplies the signature, so a test can send one that does not fit. The timestamp is
  // fixed and has to stay the same as the one inside the hashed strings in the tests.
  CurlRequest Config(const std::string& app_id, const std::string& sign) {
    CurlRequest request;
    request.url = services_.server().Url(std::string(ChatServices::kConfigPath) + "?appId=a");
    request.headers = {"X-Auth-Appid: " + app_id, "X-Auth-TimeStamp: 1700000000",
                       "X-Auth-Sign: " + sign};
    return request;
  }
  // Here the services object signs the timestamp itself, so these requests carry a matching
  // signature whatever time the test picks.
  CurlRequest Dispatch(const std::string& timestamp) {
    CurlRequest request;
    request.url = services_.server().Url(ChatServices::kDispatchPath);
    request.headers = {"X-JW-AppID: app-1", "X-JW-Timestamp: " + timestamp,
                       "X-JW-Signature: " + services_.DispatchSignature(timestamp)};
    return request;
  }

  ChatServices services_{"app-1", "key-1"};
};

TEST_F(ChatServicesTest, SignaturesAreCheckedPerService) {
  // The signed text is the app id, "&", the timestamp and then the key with no separator before
  // it.
  const std::string good = ChatServices::Md5Hex("app-1&1700000000key-1");
  struct Case {
    const char* name;
    std::string app_id;
    std::string sign;
    long status;
  } cases[] = {
      {"good", "app-1", good, 200},
      {"other app", "app-2", good, 401},
      {"other key", "app-1", ChatServices::Md5Hex("app-1&1700000000key-2"), 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CurlPerform(Config(c.app_id, c.sign)).status, c.status);
  }
  // Refused requests count as requests too: three were sent and two were refused. The counters are
  // kept per service, so dispatch stays at zero.
  EXPECT_EQ(services_.BadSignatures(Service::kConfig), 2u);
  EXPECT_EQ(services_.BadSignatures(Service::kDispatch), 0u);
  EXPECT_EQ(services_.RequestCount(Service::kConfig), 3u);
}

TEST_F(ChatServicesTest, ScriptedAnswers) {
  const std::string sign = ChatServices::Md5Hex("app-1&1700000000key-1");
  // Until servers are set, the config answer points back at this server's own port, so the
  // expected text is put together at run time.
  const std::string self = std::to_string(services_.port());
  EXPECT_EQ(CurlPerform(Config("app-1", sign)).body,
            "{\"data\":{\"gslb\":[{\"hostname\":\"localhost\",\"ipaddr\":\"127.0.0.1\",\"port\":" +
                self + ",\"protocol\":\"http\",\"url\":\"/dispatch\"}]},\"stat\":0}");

  services_.SetDispatchServers({{"d1", "127.0.0.2", 81, "https", "/d"}});
  services_.SetSdkConfig(R"({"msg_send_limit_enable":true})");
  EXPECT_EQ(CurlPerform(Config("app-1", sign)).body,
            "{\"data\":{\"gslb\":[{\"hostname\":\"d1\",\"ipaddr\":\"127.0.0.2\",\"port\":81,"
            "\"protocol\":\"https\",\"url\":\"/d\"}],\"sdkconfig\":{\"msg_send_limit_enable\":"
            "true}},\"stat\":0}");
  // With a non-zero stat the answer carries only the message and stat; the servers and SDK config
  // set above drop out.
  services_.SetConfigStat(7, "x");
  EXPECT_EQ(CurlPerform(Config("app-1", sign)).body, "{\"message\":\"x\",\"stat\":7}");

  services_.SetAccessToken("tok");
  services_.SetAccessEndpoints({{"127.0.0.1", 4001}, {"127.0.0.1", 4002}});
  services_.SetAcceleratedEndpoints({{"127.0.0.3", 4003}});
  // The request claims a time half an hour ahead. It is still answered, and the offset check below
  // allows two seconds for clock ticks between here and the server.
  const std::string now = std::to_string(std::time(nullptr) + 1800);
  EXPECT_EQ(CurlPerform(Dispatch(now)).body,
            "{\"content\":{\"endpoint\":[{\"host\":\"127.0.0.1\",\"port\":\"4001\"},"
            "{\"host\":\"127.0.0.1\",\"port\":\"4002\"}],\"tcp_acceleration\":[{\"host\":"
            "\"127.0.0.3\",\"port\":\"4003\"}],\"token\":\"tok\"},\"stat\":0}");
  const auto offsets = services_.DispatchTimestampOffsets();
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_NEAR(offsets[0], 1800, 2);
}

TEST_F(ChatServicesTest, LogRecordsRefusalsAndHolds) {
  CurlRequest post;
  post.url = services_.server().Url(ChatServices::kLogPath);
  post.method = "POST";
  post.body = "{\"pri\":622}\n";
  EXPECT_EQ(CurlPerform(post).status, 200);

  ChatServices::Behaviour refuse;
  refuse.status = 500;
  services_.SetBehaviour(Service::kLog, refuse);
  post.body = "{\"pri\":0}\n";
  EXPECT_EQ(CurlPerform(post).status, 500);

  ChatServices::Behaviour hang;
  hang.hang = true;
  services_.SetBehaviour(Service::kLog, hang);
  post.body = "{\"pri\":2}\n";
  // A held answer blocks CurlPerform, so it runs on its own thread. The lambda reads post by
  // reference, so post must not change before held.get() returns.
  auto held = std::async(std::launch::async, [&] { return CurlPerform(post).status; });
  // The count includes the two earlier bodies. Waiting for the third proves the request has
  // arrived, so the timeout below means a held answer and not a slow start.
  ASSERT_TRUE(services_.WaitForLogRecords(3, std::chrono::seconds(5)));
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  services_.ReleaseHeld(Service::kLog);
  EXPECT_EQ(held.get(), 200);

  // The body answered with 500 is recorded as well, and bodies stay in order of arrival.
  const std::vector<std::string> expected{"{\"pri\":622}\n", "{\"pri\":0}\n", "{\"pri\":2}\n"};
  EXPECT_EQ(services_.LogBodies(), expected);
}

}  // namespace
}  // namespace zarn_testing
