// Reading back the records of the crash-recovery store of "live": the text
// the host hands over after a crash, its records and their keys. Pure
// functions over the text; a text of any shape is read without a crash, and
// the reading stops at the first broken record.
#ifndef PLUGINS_LUMETH_RECOVERY_PARSE_H_
#define PLUGINS_LUMETH_RECOVERY_PARSE_H_

#include <string>
#include <utility>
#include <vector>

namespace lumeth {

using RecoveryRecord = std::pair<std::string, std::string>;  // key, data

// The records of a recovery text: each "<extensiion_recovery>" + key + ":" +
// data + "</extensiion_recovery>". Keys with "StopPreview" or "StartPreview"
// are kept every time; any other key once, at its first position, with its
// latest data. A repeated key with "_Stop_" (an RTC player's Stop) forgets
// its player's Play key, so that a later Play of that id is a new record.
std::vector<RecoveryRecord> ParseRecoveryRecords(const std::string& text);

// A key "vmExt_" + method [+ "_" + tail]. A tail without a further
// underscore is a numeric id (its leading digits; 0 when it starts with
// none, or when they exceed kMaxRecoveryId); a tail with one is an id text.
// The ids come from a file: one far above any id a session makes would
// otherwise push the shared id counter to its end.
constexpr int kMaxRecoveryId = 100000000;
struct RecoveryKey {
  std::string method;  // empty for a key without the prefix
  bool has_number = false;
  int id_number = 0;
  std::string id_text;
};
RecoveryKey SplitRecoveryKey(const std::string& key);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RECOVERY_PARSE_H_
