// The records Brenlow keeps in the host's crash-recovery store: the key a
// call is saved under, and the parse of the record text handed back after a
// crash.
#ifndef PLUGINS_BRENLOW_RECOVERY_RECORDS_H_
#define PLUGINS_BRENLOW_RECOVERY_RECORDS_H_

#include <string>
#include <utility>
#include <vector>

namespace brenlow {

// The key (after "zego_") of a call; false when a keyed method's parameters
// are not JSON.
bool BackupKey(const std::string& method, const std::string& params, std::string* key);
// "%" and ":" of a stream ID percent-encoded: the store cannot frame a key
// holding ":".
std::string EncodeKeySuffix(const std::string& text);
// (key, data) pairs in text order; a repeated key keeps only its last
// occurrence, at that place.
std::vector<std::pair<std::string, std::string>> ParseRecoveryRecords(const std::string& text);
// The method a key stands for: between its first and second "_".
std::string MethodOfKey(const std::string& key);

}  // namespace brenlow

#endif  // PLUGINS_BRENLOW_RECOVERY_RECORDS_H_
