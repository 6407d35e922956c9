// The services a page's chat login reaches, all on 127.0.0.1: the
// configuration and dispatch answers on one loopback HTTP server, pointing at
// the fake chat server, which knows the test's password. A page names them
// through "SetSDKProperty", the only road into the SDK inside the plug-in.
#ifndef PLUGINS_GIMBREL_TESTS_CHAT_SERVICES_H_
#define PLUGINS_GIMBREL_TESTS_CHAT_SERVICES_H_

#include <string>

#include "chat_server/chat_server.h"
#include "testing/http/http_test_server.h"

namespace gimbrel_testing {

constexpr char kChatPassword[] = "pw-secret";

class ChatServices {
 public:
  ChatServices();
  bool started() const { return started_; }
  // The parameters of "SetSDKProperty" that lead to these services.
  std::string SdkProperty() const;
  // The parameters of "Login" the chat server accepts.
  static std::string LoginParams(const std::string& user_id);

  testing_chat::FakeChatServer chat;
  zarn_testing::HttpTestServer http;

 private:
  bool started_ = false;
};

}  // namespace gimbrel_testing

#endif  // PLUGINS_GIMBREL_TESTS_CHAT_SERVICES_H_
