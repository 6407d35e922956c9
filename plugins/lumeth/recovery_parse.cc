/*
 * Turns the text of a crash-recovery store into key and data pairs, and takes single keys apart
 * into method and id. The scan goes through the text once and merges repeated keys on the way, so
 * records stand in the order of their first positions. Neither function keeps state between calls.
 */
#include "plugins/lumeth/recovery_parse.h"

#include <map>

namespace lumeth {

namespace {

constexpr char kOpenTag[] = "<extensiion_recovery>";
constexpr char kCloseTag[] = "</extensiion_recovery>";
constexpr char kPrefix[] = "vmExt_";

}  // namespace

std::vector<RecoveryRecord> ParseRecoveryRecords(const std::string& text) {
  std::vector<RecoveryRecord> records;
  // Where each key was first appended. A map rather than a list of the keys
  // seen: forgetting one key must not move where the others are replaced.
  std::map<std::string, size_t> first_position;
  const size_t open_length = sizeof(kOpenTag) - 1;
  size_t from = 0;
  for (;;) {
    const size_t open = text.find(kOpenTag, from);
    if (open == std::string::npos)
      break;
    const size_t key_start = open + open_length;
    const size_t close = text.find(kCloseTag, key_start);
    // The first colon ends the key, so the data may hold colons of its own, as JSON does.
    const size_t colon = text.find(':', key_start);
    if (close == std::string::npos || colon == std::string::npos || colon > close)
      break;
    std::string key = text.substr(key_start, colon - key_start);
    std::string data = text.substr(colon + 1, close - colon - 1);
    from = close;
    if (key.find("StopPreview") != std::string::npos ||
        key.find("StartPreview") != std::string::npos) {
      records.emplace_back(std::move(key), std::move(data));
      continue;
    }
    auto seen = first_position.find(key);
    if (seen == first_position.end()) {
      // Stored before the next line moves key away.
      first_position.emplace(key, records.size());
      records.emplace_back(std::move(key), std::move(data));
      continue;
    }
    // vmExt_Play_7, vmExt_Stop_7, vmExt_Stop_7, vmExt_Play_7 gives three records: the second Stop
    // forgets the Play key, so the last Play is appended at index 2. The erase leaves seen valid:
    // a map keeps its other iterators, and the erased key never holds "_Stop_".
    if (key.find("_Stop_") != std::string::npos)
      first_position.erase("vmExt_Play_" + key.substr(key.rfind('_') + 1));
    records[seen->second] = RecoveryRecord(std::move(key), std::move(data));
  }
  return records;
}

RecoveryKey SplitRecoveryKey(const std::string& key) {
  RecoveryKey split;
  const size_t prefix_length = sizeof(kPrefix) - 1;
  if (key.compare(0, prefix_length, kPrefix) != 0)
    return split;
  const size_t tail_mark = key.find('_', prefix_length);
  if (tail_mark == std::string::npos) {
    split.method = key.substr(prefix_length);
    return split;
  }
  split.method = key.substr(prefix_length, tail_mark - prefix_length);
  const std::string tail = key.substr(tail_mark + 1);
  if (tail.find('_') != std::string::npos) {
    split.id_text = tail;
    return split;
  }
  split.has_number = true;
  long long value = 0;
  // "12ab" gives 12, "-5" and "100000001" give 0. Testing after each digit keeps the value within
  // int for the cast below.
  for (char c : tail) {
    if (c < '0' || c > '9')
      break;
    value = value * 10 + (c - '0');
    if (value > kMaxRecoveryId) {
      value = 0;
      break;
    }
  }
  split.id_number = static_cast<int>(value);
  return split;
}

}  // namespace lumeth
