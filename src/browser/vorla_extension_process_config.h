#ifndef SRC_BROWSER_VORLA_EXTENSION_PROCESS_CONFIG_H_
#define SRC_BROWSER_VORLA_EXTENSION_PROCESS_CONFIG_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace Corvane {

// One extension of an extension process.
struct VorlaExtensionConfigItem {
  std::string extension_id;
  bool enable_heartbeat_monitor = false;
  int heartbeat_interval = 2;  // seconds
};

// One extension process: which extensions share it and how it is watched.
struct VorlaExtensionProcessConfig {
  enum MonitorType { kMonitorExtension = 0, kMonitorProcess = 1 };

  std::string extension_process_id;  // as written in the configuration
  int heartbeat_monitor_type = kMonitorProcess;
  int heartbeat_interval = 2;  // seconds
  std::map<std::string, std::shared_ptr<const VorlaExtensionConfigItem>> extension_items;
};

// The extension processes of app.json's "vorla_extension_process_config", in
// array order. Filled while the client configuration is built and only read
// afterwards, so the lookups may run on any thread. Lookups hand out shared
// references: a caller may keep an item after the list was replaced.
class VorlaExtensionProcessConfigSet {
 public:
  static constexpr const char kInvalidProcessId[] = "invalid_process_id";

  // Replaces the list. A value that is not an array empties it; elements and
  // items of the wrong shape are left out, the rest is read.
  void Load(const Json::Value& value);

  // The name the extension's child process runs under: the configured process
  // id, with "vorla_" in front unless it begins with "vorla";
  // "invalid_process_id" when no configuration lists the extension.
  std::string GetProcessIdForExtension(const std::string& extension_id) const;
  // Looked up by process name, which is the normalised id (GetProcessIdForExtension),
  // so an id configured without the prefix still applies. 2 and 1 when none matches.
  int GetHeartbeatInterval(const std::string& process_name) const;
  int GetHeartbeatMonitorType(const std::string& process_name) const;
  std::shared_ptr<const VorlaExtensionConfigItem> GetExtensionConfigItem(
      const std::string& extension_id) const;

  const std::vector<std::shared_ptr<const VorlaExtensionProcessConfig>>& configs() const {
    return configs_;
  }

  static std::string NormaliseProcessName(const std::string& extension_process_id);

 private:
  const VorlaExtensionProcessConfig* FindConfigForExtension(const std::string& extension_id) const;
  const VorlaExtensionProcessConfig* FindConfigForProcess(const std::string& process_name) const;

  std::vector<std::shared_ptr<const VorlaExtensionProcessConfig>> configs_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_VORLA_EXTENSION_PROCESS_CONFIG_H_
