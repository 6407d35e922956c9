/*
 * Starts the fake chat server and the HTTP services for a test, ties them together, and builds the
 * JSON parameters with which a page reaches and enters them.
 */
#include "plugins/gimbrel/tests/chat_services.h"

namespace gimbrel_testing {

ChatServices::ChatServices() {
  // On a failed start nothing is set up and started() stays false, which a test has to check
  // first. Both must run before the chat server's port can be handed to the dispatch service.
  if (!chat.Start() || http.Start() != zarn_testing::HttpTestServer::kOk)
    return;
  chat.SetPassword(kChatPassword);
  chat.SetLoginAnswer(0, "ok", 1);
  chat.UseDefaultReactions();
  http.SetAccessEndpoints({{"127.0.0.1", chat.port()}});
  // Short timings, so a send that gets no answer ends within a test.
  http.SetSdkConfig(
      R"({"connect_timeout": 2000, "connect_interval": 100, "msg_send_retry": 2,)"
      R"( "msg_send_timeout": 2000, "msg_pull_waittime": 50, "msg_pull_timeout": 500})");
  started_ = true;
}

std::string ChatServices::InitParams() {
  return std::string(R"({"appID": ")") + kAppId + R"(", "appKey": ")" + kAppKey + R"("})";
}

std::string ChatServices::SdkProperty() const {
  const std::string port = std::to_string(http.port());
  return std::string(R"({"configServerHostname": "127.0.0.1", "configServerBackupIp": "127.0.0.1",)") +
         R"( "configServerProtocol": "http", "configServerUrl": ")" +
         zarn_testing::ChatServices::kConfigPath + R"(", "configServerPort": )" + port +
         R"(, "logServerHostname": "127.0.0.1", "logServerBackupIp": "127.0.0.1",)"
         R"( "logServerProtocol": "http", "logServerUrl": ")" +
         zarn_testing::ChatServices::kLogPath + R"(", "logServerPort": )" + port + "}";
}

// The user id is pasted in as it stands, so it must be text that needs no JSON escaping.
std::string ChatServices::LoginParams(const std::string& user_id) {
  return R"({"userId": ")" + user_id + R"(", "password": ")" + kChatPassword + R"("})";
}

}  // namespace gimbrel_testing
