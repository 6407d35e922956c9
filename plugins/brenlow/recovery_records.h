// The records Brenlow keeps in the host's crash-recovery store: the key a
// call is saved under, and the parse of the record text handed back after a
// crash.
#ifndef PLUGINS_BRENLOW_RECOVERY_RECORDS_H_
#define PLUGINS_BRENLOW_RECOVERY_RECORDS_H_

#include <cstddef>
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
// The most distinct keys Brenlow keeps records of. A lesson's records are
// the plug-in's 163 methods plus a key per channel, device type and stream it
// stopped, a few hundred at most; the page chooses the stream IDs and numbers
// of the keys, and every key is replayed after a crash, so past this number
// it is making keys up: those records are not saved, nor replayed.
constexpr size_t kMaxRecoveryKeys = 1024;
// The most bytes of records (keys and data) Brenlow keeps in the store. A
// lesson's rows are page parameters of a few hundred bytes each, the largest
// a few kilobytes (StartEngine's signature, watermark and media paths): well
// under 1 MiB for the key bound's worth. The page chooses the parameters and
// every row is replayed after a crash; a row past this is not saved (the
// key's earlier row stays), with one log line.
constexpr size_t kMaxRecoveryBytes = 4 << 20;

// (key, data) pairs in text order; a repeated key keeps only its last
// occurrence, at that place. Records of keys past the first
// kMaxRecoveryKeys are left out and counted in |refused_keys| when given.
std::vector<std::pair<std::string, std::string>> ParseRecoveryRecords(
    const std::string& text,
    size_t* refused_keys = nullptr);
// The method a key stands for: between its first and second "_".
std::string MethodOfKey(const std::string& key);

}  // namespace brenlow

#endif  // PLUGINS_BRENLOW_RECOVERY_RECORDS_H_
