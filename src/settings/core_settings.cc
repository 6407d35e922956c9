/*
 * Fills a CoreSettings from parsed JSON and keeps one process-wide copy of it. The copy is an
 * immutable object behind a shared pointer: setting swaps the pointer under a mutex, and readers
 * keep the snapshot they took.
 */
#include "src/settings/core_settings.h"

#include <json/value.h>

#include <mutex>

namespace settings {

namespace {

std::string TextMember(const Json::Value& object, const char* name) {
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  return member && member->isString() ? member->asString() : std::string();
}

std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Starts as a default object, so it is not null before the first SetCoreSettings. Callers hold
// SettingsMutex.
std::shared_ptr<const CoreSettings>& CurrentSettings() {
  static std::shared_ptr<const CoreSettings> current = std::make_shared<CoreSettings>();
  return current;
}

}  // namespace

void ReadAppJson(const Json::Value& app_json, CoreSettings* out) {
  if (!out)
    return;
  if (!app_json.isObject()) {
    // TextMember needs an object, so other kinds stop here with the remaining fields untouched.
    out->time_stamp_server_url = out->builtins.time_stamp_server_url;
    return;
  }
  out->tn = TextMember(app_json, "tn");
  std::string environment = TextMember(app_json, "environment");
  out->environment = environment.empty() ? "online" : environment;
  out->server_url = TextMember(app_json, "server_url");
  out->log_dump_drive = TextMember(app_json, "log_dump_drive");
  out->sls_log_end_point = TextMember(app_json, "sls_log_end_point");
  out->sls_log_project_name = TextMember(app_json, "sls_log_project_name");
  out->sls_report_bl = TextMember(app_json, "sls_report_bl");
  out->sls_report_client_id = TextMember(app_json, "sls_report_client_id");
  ApplyAppJsonOverrides(app_json, &out->builtins);
  // Must follow the overrides, which may have just replaced the built-in URL.
  out->time_stamp_server_url = out->builtins.time_stamp_server_url;
}

bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  // The explicit length 3 keeps the NUL in the set; without it the string would end before it.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::shared_ptr<const CoreSettings> GetCoreSettings() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  return CurrentSettings();
}

void SetCoreSettings(const CoreSettings& settings) {
  auto copy = std::make_shared<const CoreSettings>(settings);
  std::lock_guard<std::mutex> lock(SettingsMutex());
  CurrentSettings() = std::move(copy);
}

}  // namespace settings
