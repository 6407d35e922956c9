/*
 * Holds the process-wide time limits and overlays positive integers from app.json onto a given
 * struct. The getter returns a reference to the stored object, so a later SetUpdaterLimits shows
 * through it.
 */
#include "pc_update_exe/util/updater_limits.h"

#include <json/value.h>

namespace {

UpdaterLimits g_limits;

// With "updater_retry_pause_ms" at 50 the pause falls from 1000 to 50, while 0, -1, 1.5 or the
// text "50" leave it alone, so a limit cannot be switched off.
void Override(const Json::Value& app_json, const char* name, int64_t* value) {
  const Json::Value& member = app_json[std::string("updater_") + name];
  // asInt64 throws on an integral value beyond int64_t.
  if (member.isInt64() && member.asInt64() > 0)
    *value = member.asInt64();
}

}  // namespace

void ApplyUpdaterLimitOverrides(const Json::Value& app_json, UpdaterLimits* limits) {
  if (!app_json.isObject() || !limits)
    return;
  Override(app_json, "curl_connect_timeout_ms", &limits->curl_connect_timeout_ms);
  Override(app_json, "win_step_timeout_ms", &limits->win_step_timeout_ms);
  Override(app_json, "stall_timeout_ms", &limits->stall_timeout_ms);
  Override(app_json, "request_total_timeout_ms", &limits->request_total_timeout_ms);
  Override(app_json, "download_total_timeout_ms", &limits->download_total_timeout_ms);
  Override(app_json, "server_time_timeout_ms", &limits->server_time_timeout_ms);
  Override(app_json, "window_answer_timeout_ms", &limits->window_answer_timeout_ms);
  Override(app_json, "retry_pause_ms", &limits->retry_pause_ms);
  Override(app_json, "upgrade_start_wait_ms", &limits->upgrade_start_wait_ms);
}

const UpdaterLimits& GetUpdaterLimits() {
  return g_limits;
}

void SetUpdaterLimits(const UpdaterLimits& limits) {
  g_limits = limits;
}
