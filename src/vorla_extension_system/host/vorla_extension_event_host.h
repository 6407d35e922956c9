#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_EVENT_HOST_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_EVENT_HOST_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/browser.h"
#include "src/vorla_extension_system/host/vorla_extension_ipc_listener.h"

namespace vorla_extension {

// Passes every extension event (2010) of every child to every open browser as
// "AddListener" [extension id, event name, data].
class VorlaExtensionEventHost : public VorlaExtensionIPCListener {
 public:
  VorlaExtensionEventHost() = default;

  void AddBrowser(std::shared_ptr<platform::cef::Browser> browser);
  void RemoveBrowser(int browser_id);
  // Handles 2010; never consumes it.
  bool OnMessageReceived(const ipc::IPCMessage& message) override;
  // Moves itself to the UI task thread.
  void NotifyEvent(const std::string& extension_id,
                   const std::string& event_name,
                   const std::string& event_data);

 protected:
  ~VorlaExtensionEventHost() override = default;

 private:
  std::mutex lock_;
  std::map<int, std::shared_ptr<platform::cef::Browser>> browsers_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_EVENT_HOST_H_
