// The page calls waiting for the backup writer. A call whose record would
// change nothing the replay restores is not queued (the caller filters the
// queries and the refused calls); a newer call of a key that is still waiting
// takes the waiting one out and goes to the back, which is where the store
// puts it too (one record per key, in the order of each key's latest call);
// and the waiting bytes are bounded. So however many calls a page makes a
// second, a call that changes what a recovery restores waits for at most the
// records of distinct keys ahead of it.
#ifndef PLUGINS_LUMETH_BACKUP_QUEUE_H_
#define PLUGINS_LUMETH_BACKUP_QUEUE_H_

#include <cstddef>
#include <deque>
#include <list>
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
  // What a creation answered: the object's id and the id of the camera a
  // screen with camera brought (0 when the answer named none).
  int created_id = 0;
  int created_camera_id = 0;
};

class BackupQueue {
 public:
  explicit BackupQueue(size_t max_bytes = kMaxBackupBytes) : max_bytes_(max_bytes) {}

  // Queues a record at the back, taking out the waiting record of its key.
  // False when it would pass the byte bound; the queue is unchanged then.
  bool Push(BackupRecord record);
  // Every waiting record, oldest first.
  std::deque<BackupRecord> TakeAll();
  size_t size() const;
  size_t bytes() const;

 private:
  static size_t SizeOf(const BackupRecord& record);

  const size_t max_bytes_;
  mutable std::mutex lock_;
  std::list<BackupRecord> records_;
  std::map<std::string, std::list<BackupRecord>::iterator> waiting_;  // by key
  size_t bytes_ = 0;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_BACKUP_QUEUE_H_
