/*
 * Holds waiting records in a list, oldest first, with a map from key to list position and a
 * running byte total. Every public call takes the one mutex, so the three change together.
 */
#include "plugins/lumeth/backup_queue.h"

#include <utility>

namespace lumeth {

size_t BackupQueue::SizeOf(const BackupRecord& record) {
  return record.method.size() + record.params.size() + record.key.size();
}

bool BackupQueue::Push(BackupRecord record) {
  std::lock_guard<std::mutex> lock(lock_);
  auto waiting = waiting_.find(record.key);
  const size_t freed = waiting == waiting_.end() ? 0 : SizeOf(*waiting->second);
  const size_t size = SizeOf(record);
  // The record about to be replaced is counted out first: with a bound of 100, 90 bytes waiting
  // and 30 of them under this key, a new record of 40 still fits (90 - 30 + 40).
  if (bytes_ - freed + size > max_bytes_)
    return false;
  if (waiting != waiting_.end()) {
    records_.erase(waiting->second);
    waiting_.erase(waiting);
  }
  bytes_ = bytes_ - freed + size;
  // Copied before the move below, which may leave record.key empty.
  const std::string key = record.key;
  records_.push_back(std::move(record));
  waiting_[key] = std::prev(records_.end());
  return true;
}

std::deque<BackupRecord> BackupQueue::TakeAll() {
  std::lock_guard<std::mutex> lock(lock_);
  std::deque<BackupRecord> taken(std::make_move_iterator(records_.begin()),
                                 std::make_move_iterator(records_.end()));
  records_.clear();
  waiting_.clear();
  bytes_ = 0;
  return taken;
}

size_t BackupQueue::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return records_.size();
}

size_t BackupQueue::bytes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return bytes_;
}

}  // namespace lumeth
