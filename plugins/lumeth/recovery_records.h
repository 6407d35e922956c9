// What Lumeth writes to the host's crash-recovery store while it runs: the
// record keys of page calls, the method lists that steer the writer, and the
// remote-log record of the recovery's course.
#ifndef PLUGINS_LUMETH_RECOVERY_RECORDS_H_
#define PLUGINS_LUMETH_RECOVERY_RECORDS_H_

#include <set>
#include <string>

#include <json/json.h>

namespace lumeth {

// The key of a page call's record: "vmExt_" + method + this suffix.
// "_" + the params' "id" (a number in decimal, a text as it is), else "_" +
// the "renderid" text; "" when the params are no JSON object or have neither
// member. A creation's record is keyed by the ids it answered instead
// (`CreationKey`).
std::string RecoveryKeySuffix(const std::string& params);

// Whether the params' "id", when there is one, is a number or a text. Any
// other id names no object and could key no record: such a call is refused.
bool HasUsableId(const std::string& params);

constexpr const char kRecoveryKeyPrefix[] = "vmExt_";

// The method lists the backup writer and the recovery read.
struct BackupFilters {
  std::set<std::string> live_capture_names;  // 20
  std::set<std::string> live_player_names;   // 5
  std::set<std::string> query_names;         // 11, never written to the store
};
BackupFilters InitBackupFilters();

// The recovery_error code of a recovery that dropped the record whose replay
// ended the last process.
constexpr int kReplayEndedProcess = 5;

// The recovery's error texts (codes 1 to 4); "" for any other code.
std::string RecoveryErrorMessage(int code);

// The remote-log record of a recovery event, before ReportRecoveryEvent adds
// its event fields. |device_id| is the host's device id ("" without one).
Json::Value BuildLiveLogRecord(const std::string& device_id);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RECOVERY_RECORDS_H_
