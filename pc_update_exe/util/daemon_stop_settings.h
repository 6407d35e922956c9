// Which background service the post-install stop ends: for two product ids,
// one user unit each, stopped through systemctl. Empty by default, so nothing
// is stopped unless app.json names them.
#ifndef PC_UPDATE_EXE_UTIL_DAEMON_STOP_SETTINGS_H_
#define PC_UPDATE_EXE_UTIL_DAEMON_STOP_SETTINGS_H_

#include <string>

namespace Json {
class Value;
}

struct DaemonStopSettings {
  std::string first_product_id;
  std::string first_unit;
  std::string second_product_id;
  std::string second_unit;
  // Run by this absolute path, never looked up.
  std::string systemctl_path = "/usr/bin/systemctl";
};

// Non-empty text members of |app_json| replace the values:
// "updater_daemon_product_id_1", "updater_daemon_unit_1",
// "updater_daemon_product_id_2", "updater_daemon_unit_2", and
// "updater_systemctl_path" (only an absolute path).
void ApplyDaemonStopOverrides(const Json::Value& app_json, DaemonStopSettings* settings);

const DaemonStopSettings& GetDaemonStopSettings();
void SetDaemonStopSettings(const DaemonStopSettings& settings);

#endif  // PC_UPDATE_EXE_UTIL_DAEMON_STOP_SETTINGS_H_
