#ifndef SRC_VORLA_EXTENSION_SYSTEM_VORLA_EXTENSION_SYSTEM_MANAGER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_VORLA_EXTENSION_SYSTEM_MANAGER_H_

#include <json/value.h>

#include <string>
#include <vector>

#include "platform/cef/ref_counted.h"

namespace Corvane {
class ClientContext;
}

namespace vorla_extension {

// The browser process's one entry into the extension system. It decides once
// whether plug-ins run in extension child processes or in this process. In
// single-process mode the client handler sends the page requests to the
// in-process host and every forwarding operation here does nothing.
class VorlaExtensionSystemManager : public platform::cef::RefCounted {
 public:
  static constexpr char kSingleProcessSwitch[] = "vorla-extension-single-process-mode";

  // Built on the first call (thread-safe), from the process's own command line
  // and the client configuration.
  static VorlaExtensionSystemManager* GetInstance();

  // The switch on the command line wins; otherwise the configuration's
  // disable_multi_process_mode decides (missing or mistyped counts as false).
  static bool DecideMultiProcessMode(const std::vector<std::string>& argv,
                                     Corvane::ClientContext* context);

  VorlaExtensionSystemManager(const std::vector<std::string>& argv,
                              Corvane::ClientContext* context);

  bool IsMultiProcessMode() const { return multi_process_; }

  // Page requests: the message name, the bridge's argument list (request id
  // first) and the sending browser.
  void LoadExtension(const std::string& name, const Json::Value& arguments, int browser_id);
  void UnLoadExtension(const std::string& name, const Json::Value& arguments, int browser_id);
  void GetExtensionStatus(const std::string& name, const Json::Value& arguments, int browser_id);
  void CallMethod(const std::string& name, const Json::Value& arguments, int browser_id);
  void ExtensionCrashTest(const std::string& name, const Json::Value& arguments, int browser_id);
  void Send(const std::string& extension_id, const std::string& message);
  void Shutdown();

 protected:
  ~VorlaExtensionSystemManager() override = default;

 private:
  // Multi-process mode has nothing behind it until the process hosts exist;
  // in single-process mode nothing is ever forwarded.
  void Forward() {}

  const bool multi_process_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_VORLA_EXTENSION_SYSTEM_MANAGER_H_
