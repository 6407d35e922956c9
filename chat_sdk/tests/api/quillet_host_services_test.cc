// A host program that links only libQuillet.so logs in the way the field
// does: the configuration and dispatch services on the loopback, then the
// access endpoint they name. (The listener that records what reaches the host
// is the tests' shared one; nothing else of the library's inside is used.)
#include <gtest/gtest.h>

#include <string>

#include "chat_server/chat_server.h"
#include "jw_chat/PMChatClient.h"
#include "quillet_test_support.h"
#include "testing/chat_services/chat_services.h"
#include "testing/support/temp_folder.h"

namespace {

using jw_chat::PMChatClient;
using jw_chat::PMChatClientFactory;
using Service = zarn_testing::ChatServices::Service;

TEST(QuilletHostServices, LogsInThroughTheQueries) {
  zarn_testing::ScopedEnvironment environment;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                           "all_proxy", "no_proxy", "NO_PROXY"})
    environment.Unset(name);
  testing_chat::FakeChatServer s1;
  ASSERT_TRUE(s1.Start());
  s1.SetPassword("pw-1");
  s1.SetLoginAnswer(0, "welcome", 1);
  zarn_testing::ChatServices services("app-1", "secret-key-1");
  ASSERT_EQ(services.Start(), zarn_testing::HttpTestServer::kOk);
  services.SetAccessToken("tok-5e1f");
  services.SetAccessEndpoints({{"127.0.0.1", s1.port()}});

  zarn_testing::TempFolder work;
  jw_chat::testing_support::RecordingListener listener;
  PMChatClient* client = PMChatClientFactory::GetInstance();
  client->SetListener(&listener);
  ASSERT_EQ(client->Init("app-1", "secret-key-1", work.path(), 1), 0);
  jw_chat::PMSDKProperty property;
  property.configServer = {"http", "localhost", "127.0.0.1",
                           zarn_testing::ChatServices::kConfigPath, services.port()};
  property.logServer = {"http", "localhost", "127.0.0.1", zarn_testing::ChatServices::kLogPath,
                        services.port()};
  ASSERT_EQ(client->SetSDKProperty(property), 0);
  jw_chat::PMLiveInfo info;
  info.nickname = "n\xc3\xa9";
  info.liveId = "live-1";
  info.location = "a b&c";
  ASSERT_EQ(client->SetLiveInfo(info), 0);
  ASSERT_EQ(client->Login("user-1", "pw-1"), 0);
  ASSERT_TRUE(listener.WaitFor([&] { return !listener.logins.empty(); }));
  EXPECT_EQ(listener.logins.back().code, 0);
  EXPECT_TRUE(s1.LastTokenValid());
  const auto config = services.Requests(Service::kConfig);
  ASSERT_EQ(config.size(), 1u);
  EXPECT_NE(config[0].query.find("nickname=n%C3%A9"), std::string::npos);
  EXPECT_NE(config[0].query.find("location=a+b%26c"), std::string::npos);
  EXPECT_EQ(services.BadSignatures(Service::kConfig), 0u);
  EXPECT_EQ(services.BadSignatures(Service::kDispatch), 0u);
  // The query reports reach the log server.
  EXPECT_TRUE(services.WaitForLogRecords(2, std::chrono::seconds(10)));
  for (const std::string& body : services.LogBodies()) {
    EXPECT_EQ(body.find("tok-5e1f"), std::string::npos);
    EXPECT_EQ(body.find("secret-key-1"), std::string::npos);
  }
  PMChatClientFactory::ReleaseInstance();
}

}  // namespace
