// Time limits of the updater's network calls and hand-overs. Every one can be
// replaced from app.json (tests shrink them), so that no call can hang.
#ifndef PC_UPDATE_EXE_UTIL_UPDATER_LIMITS_H_
#define PC_UPDATE_EXE_UTIL_UPDATER_LIMITS_H_

#include <cstdint>

namespace Json {
class Value;
}

struct UpdaterLimits {
  // Connection set-up of the libcurl side.
  int64_t curl_connect_timeout_ms = 6000;
  // Each step of the WinHTTP-style side (resolve, connect, send, receive).
  int64_t win_step_timeout_ms = 15000;
  // A transfer that receives no byte for this long fails.
  int64_t stall_timeout_ms = 30000;
  // Longest a whole update-information request may take.
  int64_t request_total_timeout_ms = 60000;
  // Longest a whole package download may take.
  int64_t download_total_timeout_ms = 6 * 60 * 60 * 1000LL;
  // The server-time request at start-up.
  int64_t server_time_timeout_ms = 3000;
  // The wait for the client window's answer to the notice.
  int64_t window_answer_timeout_ms = 10000;
  // The pause between update-information attempts.
  int64_t retry_pause_ms = 1000;
  // The wait before an upgrade run goes on (the client closes meanwhile).
  int64_t upgrade_start_wait_ms = 3000;
};

// Positive integer members "updater_<name>" of |app_json| replace the values.
void ApplyUpdaterLimitOverrides(const Json::Value& app_json, UpdaterLimits* limits);

const UpdaterLimits& GetUpdaterLimits();
void SetUpdaterLimits(const UpdaterLimits& limits);

#endif  // PC_UPDATE_EXE_UTIL_UPDATER_LIMITS_H_
