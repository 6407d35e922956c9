#ifndef HOST_DEMO_SERVICES_DEMO_CHAT_H_
#define HOST_DEMO_SERVICES_DEMO_CHAT_H_

#include <string>

#include "chat_server/chat_server.h"
#include "testing/chat_services/chat_services.h"

namespace demo {

// The chat side of the classroom: the configuration, dispatch and log services
// that lead the chat plug-in to the fake chat server, which accepts the demo's
// login, lists two classmates on a join and has them answer each message.
class DemoChat {
 public:
  static constexpr char kAppId[] = "demo-app";
  static constexpr char kAppKey[] = "demo-app-key";
  static constexpr char kPassword[] = "demo-password";

  DemoChat();
  bool Start();
  void Stop();
  std::uint16_t services_port() const { return services_.port(); }

 private:
  testing_chat::FakeChatServer chat_;
  zarn_testing::ChatServices services_{kAppId, kAppKey};
};

}  // namespace demo

#endif  // HOST_DEMO_SERVICES_DEMO_CHAT_H_
