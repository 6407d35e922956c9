#include "plugins/gimbrel/tests/chat_services.h"

namespace gimbrel_testing {

namespace {

// Short timings, so a send that gets no answer ends within a test.
const char kSdkConfig[] =
    R"({"connect_timeout": 2000, "connect_interval": 100, "msg_send_retry": 2,)"
    R"( "msg_send_timeout": 2000, "msg_pull_waittime": 50, "msg_pull_timeout": 500})";

}  // namespace

ChatServices::ChatServices() {
  if (!chat.Start() || http.Start() != zarn_testing::HttpTestServer::kOk)
    return;
  chat.SetPassword(kChatPassword);
  chat.SetLoginAnswer(0, "ok", 1);
  chat.UseDefaultReactions();
  const std::string gslb = R"({"hostname": "127.0.0.1", "ipaddr": "127.0.0.1", "port": )" +
                           std::to_string(http.port()) +
                           R"(, "protocol": "http", "url": "/dispatch"})";
  http.Serve("GET", "/config",
             zarn_testing::HttpResponse::Text(
                 200,
                 R"({"stat": 0, "data": {"gslb": [)" + gslb + R"(], "sdkconfig": )" +
                     kSdkConfig + "}}",
                 "application/json"));
  http.Serve("GET", "/dispatch",
             zarn_testing::HttpResponse::Text(
                 200,
                 R"({"stat": 0, "content": {"token": "access-token", "endpoint": [{"host": "127.0.0.1", "port": ")" +
                     std::to_string(chat.port()) + R"("}]}})",
                 "application/json"));
  started_ = true;
}

std::string ChatServices::SdkProperty() const {
  const std::string port = std::to_string(http.port());
  return R"({"configServerHostname": "127.0.0.1", "configServerBackupIp": "127.0.0.1",)"
         R"( "configServerProtocol": "http", "configServerUrl": "/config", "configServerPort": )" +
         port +
         R"(, "logServerHostname": "127.0.0.1", "logServerBackupIp": "127.0.0.1",)"
         R"( "logServerProtocol": "http", "logServerUrl": "/log", "logServerPort": )" +
         port + "}";
}

std::string ChatServices::LoginParams(const std::string& user_id) {
  return R"({"userId": ")" + user_id + R"(", "password": ")" + kChatPassword + R"("})";
}

}  // namespace gimbrel_testing
