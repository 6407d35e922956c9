// The page calls waiting for the backup writer. A call whose record would
// change nothing the replay restores is not queued (the caller filters the
// queries); a newer call of a key that is still waiting takes the waiting
// one's place, which is where the replay keeps a key anyway (its first place,
// its latest data); and the waiting bytes are bounded. So however many calls
// a page makes a second, a call that changes what a recovery restores waits
// for at most the records of distinct keys ahead of it.
#ifndef PLUGINS_LUMETH_BACKUP_QUEUE_H_
#define PLUGINS_LUMETH_BACKUP_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace lumeth {

// The bytes of records a plug-in keeps waiting for the store. With each key
// waiting once, a lesson's waiting records take a few kilobytes; 1 MiB is
// hundreds of the largest calls a page makes. Past it a record is not queued
// (one log line), so a flood of calls cannot grow the plug-in.
constexpr size_t kMaxBackupBytes = 1 << 20;

struct BackupRecord {
  std::string method;
  std::string params;
  std::string key;  // the store's key of the record
};

class BackupQueue {
 public:
  explicit BackupQueue(size_t max_bytes = kMaxBackupBytes) : max_bytes_(max_bytes) {}

  // The store's key of a call.
  static std::string KeyOf(const std::string& method, const std::string& params);

  // Queues a record, or replaces the data of the waiting record of its key.
  // False when it would pass the byte bound; nothing is queued then.
  bool Push(const std::string& method, const std::string& params);
  // Queues a record that no other replaces, nor takes the place of another.
  bool PushAlone(const std::string& method, const std::string& params);
  // Every waiting record, oldest first.
  std::deque<BackupRecord> TakeAll();
  size_t size() const;
  size_t bytes() const;

 private:
  bool PushLocked(BackupRecord record, bool coalesce);

  const size_t max_bytes_;
  mutable std::mutex lock_;
  std::deque<BackupRecord> records_;
  uint64_t taken_ = 0;                    // records taken so far, for the positions below
  std::map<std::string, uint64_t> place_;  // key -> position of its waiting record
  size_t bytes_ = 0;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_BACKUP_QUEUE_H_
