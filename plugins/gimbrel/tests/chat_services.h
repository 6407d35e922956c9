// What a page's chat login reaches, all on 127.0.0.1: the shared
// configuration, dispatch and log services, whose dispatch answer points at
// the fake chat server, which knows the test's password. A page names the
// services through "SetSDKProperty", the only road into the SDK inside the
// plug-in.
#ifndef PLUGINS_GIMBREL_TESTS_CHAT_SERVICES_H_
#define PLUGINS_GIMBREL_TESTS_CHAT_SERVICES_H_

#include <string>

#include "chat_server/chat_server.h"
#include "testing/chat_services/chat_services.h"

namespace gimbrel_testing {

constexpr char kAppId[] = "app1";
constexpr char kAppKey[] = "key-secret";
constexpr char kChatPassword[] = "pw-secret";

class ChatServices {
 public:
  ChatServices();
  bool started() const { return started_; }
  // The parameters of "Init" whose app id and key the services check.
  static std::string InitParams();
  // The parameters of "SetSDKProperty" that lead to the services.
  std::string SdkProperty() const;
  // The parameters of "Login" the chat server accepts.
  static std::string LoginParams(const std::string& user_id);

  testing_chat::FakeChatServer chat;
  zarn_testing::ChatServices http{kAppId, kAppKey};

 private:
  bool started_ = false;
};

}  // namespace gimbrel_testing

#endif  // PLUGINS_GIMBREL_TESTS_CHAT_SERVICES_H_
