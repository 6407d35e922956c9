/*
 * Holds one process-wide set of stop settings and overlays text members of app.json onto a given
 * struct. ApplyDaemonStopOverrides changes just the struct passed in; readers see the result once
 * SetDaemonStopSettings has stored it.
 */
#include "pc_update_exe/util/daemon_stop_settings.h"

#include <json/value.h>

namespace {

DaemonStopSettings g_settings;

void OverrideText(const Json::Value& app_json, const char* name, std::string* value) {
  const Json::Value& member = app_json[name];
  if (member.isString() && !member.asString().empty())
    *value = member.asString();
}

}  // namespace

void ApplyDaemonStopOverrides(const Json::Value& app_json, DaemonStopSettings* settings) {
  if (!app_json.isObject() || !settings)
    return;
  OverrideText(app_json, "updater_daemon_product_id_1", &settings->first_product_id);
  OverrideText(app_json, "updater_daemon_unit_1", &settings->first_unit);
  OverrideText(app_json, "updater_daemon_product_id_2", &settings->second_product_id);
  OverrideText(app_json, "updater_daemon_unit_2", &settings->second_unit);
  // Goes through a local so that a relative path such as "systemctl" is dropped and the earlier
  // value stays.
  std::string path;
  OverrideText(app_json, "updater_systemctl_path", &path);
  if (!path.empty() && path[0] == '/')
    settings->systemctl_path = path;
}

const DaemonStopSettings& GetDaemonStopSettings() {
  return g_settings;
}

void SetDaemonStopSettings(const DaemonStopSettings& settings) {
  g_settings = settings;
}
