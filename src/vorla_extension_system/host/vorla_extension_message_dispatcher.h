#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_MESSAGE_DISPATCHER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_MESSAGE_DISPATCHER_H_

#include <mutex>
#include <vector>

#include "platform/cef/ref_counted.h"
#include "src/vorla_extension_system/host/vorla_extension_ipc_listener.h"

namespace vorla_extension {

// The one receiver through which every message of every child reaches the
// browser-side listeners. Listeners are offered a message in the order they
// were added, until one consumes it.
class VorlaExtensionMessageDispatcher : public VorlaExtensionIPCListener {
 public:
  // The process-wide dispatcher.
  static VorlaExtensionMessageDispatcher* GetInstance();

  VorlaExtensionMessageDispatcher() = default;

  // Adding a listener twice keeps one entry.
  void AddListener(platform::cef::RefPtr<VorlaExtensionIPCListener> listener);
  void RemoveListener(VorlaExtensionIPCListener* listener);
  // Drops every listener (at shutdown).
  void Clear();
  size_t listener_count() const;

  bool OnMessageReceived(const ipc::IPCMessage& message) override;

 protected:
  ~VorlaExtensionMessageDispatcher() override = default;

 private:
  mutable std::mutex lock_;
  std::vector<platform::cef::RefPtr<VorlaExtensionIPCListener>> listeners_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_MESSAGE_DISPATCHER_H_
