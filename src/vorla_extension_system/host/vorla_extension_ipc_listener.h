#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_IPC_LISTENER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_IPC_LISTENER_H_

#include "platform/cef/ref_counted.h"
#include "src/vorla_extension_system/ipc/ipc_message.h"

namespace vorla_extension {

// A browser-side receiver of the messages of extension children. Called on
// the UI task thread; true when the message was consumed and no later
// listener should see it.
class VorlaExtensionIPCListener : public platform::cef::RefCounted {
 public:
  virtual bool OnMessageReceived(const ipc::IPCMessage& message) = 0;

 protected:
  ~VorlaExtensionIPCListener() override = default;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_IPC_LISTENER_H_
