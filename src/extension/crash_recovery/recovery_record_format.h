// The text a crash-recovery store hands to a plug-in: every record as
// "<extensiion_recovery>" key ":" data "</extensiion_recovery>", concatenated.
// The framing escapes nothing, so a key with ":" or data with the closing tag
// cannot be framed and is refused when saved.
#ifndef SRC_EXTENSION_CRASH_RECOVERY_RECOVERY_RECORD_FORMAT_H_
#define SRC_EXTENSION_CRASH_RECOVERY_RECOVERY_RECORD_FORMAT_H_

#include <string>
#include <utility>
#include <vector>

namespace extension_recovery {

constexpr char kRecordOpen[] = "<extensiion_recovery>";
constexpr char kRecordClose[] = "</extensiion_recovery>";

bool CanFrameRecord(const std::string& key, const std::string& data);
std::string FrameRecords(const std::vector<std::pair<std::string, std::string>>& records);

// A new char[size + 1] holding text and its NUL, or null for an empty text.
// The receiver releases it with delete[].
char* CopyRecordBuffer(const std::string& text);

}  // namespace extension_recovery

#endif  // SRC_EXTENSION_CRASH_RECOVERY_RECOVERY_RECORD_FORMAT_H_
