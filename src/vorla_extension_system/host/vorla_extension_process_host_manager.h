#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_PROCESS_HOST_MANAGER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_PROCESS_HOST_MANAGER_H_

#include <json/value.h>

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/browser.h"
#include "platform/cef/ref_counted.h"
#include "src/vorla_extension_system/host/vorla_extension_host_settings.h"
#include "src/vorla_extension_system/host/vorla_extension_process_host.h"

namespace vorla_extension {

// One process host per process name, made at the first load of one of its
// extensions and kept until shutdown. Runs on the UI task thread, except
// Send, which the system manager calls from the IO thread under its lock.
class VorlaExtensionProcessHostManager : public platform::cef::RefCounted {
 public:
  using BrowserRef = std::shared_ptr<platform::cef::Browser>;

  explicit VorlaExtensionProcessHostManager(
      std::shared_ptr<const VorlaExtensionHostSettings> settings);

  // The argument lists are the bridge's: request id first, then extension id.
  void LoadExtension(const std::string& name, const Json::Value& list, BrowserRef browser);
  void UnLoadExtension(const std::string& name, const Json::Value& list, BrowserRef browser);
  void GetExtensionStatus(const std::string& name, const Json::Value& list, BrowserRef browser);
  void CallMethod(const std::string& name, const Json::Value& list, BrowserRef browser);
  // [0] extension id; no answer.
  void ExtensionCrashTest(const Json::Value& list);
  bool Send(const std::string& extension_id, const ipc::IPCMessage& message);
  void RemoveBrowser(int browser_id);

  bool ShouldNeedCreateChildProcess(const std::string& extension_id) const;
  platform::cef::RefPtr<VorlaExtensionProcessHost> GetProcessHost(
      const std::string& extension_id) const;
  platform::cef::RefPtr<VorlaExtensionProcessHost> GetOrCreateProcessHost(
      const std::string& extension_id);
  std::string ProcessNameOf(const std::string& extension_id) const;
  size_t host_count() const { return hosts_.size(); }
  // The children the hosts run now.
  std::vector<pid_t> ChildProcesses() const;
  // Drops every host (at shutdown).
  void Clear();

 protected:
  ~VorlaExtensionProcessHostManager() override = default;

 private:
  void LoadExtensionInternall(const std::string& name, const Json::Value& list,
                              BrowserRef browser);

  const std::shared_ptr<const VorlaExtensionHostSettings> settings_;
  std::map<std::string, platform::cef::RefPtr<VorlaExtensionProcessHost>> hosts_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_PROCESS_HOST_MANAGER_H_
