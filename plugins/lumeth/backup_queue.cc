#include "plugins/lumeth/backup_queue.h"

#include <utility>

#include "plugins/lumeth/recovery_records.h"

namespace lumeth {
namespace {

// Records whose every occurrence the replay keeps in order (previews, the
// RTC players' play and stop), and the destroy whose marker cuts the store:
// none of these may take the place of an earlier one.
bool KeepsEveryOccurrence(const std::string& method) {
  return method == "StartPreview" || method == "StopPreview" || method == "Play" ||
         method == "Stop" || method == "CaptureDestroy";
}

}  // namespace

std::string BackupQueue::KeyOf(const std::string& method, const std::string& params) {
  return kRecoveryKeyPrefix + method + RecoveryKeySuffix(params);
}

bool BackupQueue::Push(const std::string& method, const std::string& params) {
  BackupRecord record{method, params, KeyOf(method, params)};
  std::lock_guard<std::mutex> lock(lock_);
  return PushLocked(std::move(record), !KeepsEveryOccurrence(method));
}

bool BackupQueue::PushAlone(const std::string& method, const std::string& params) {
  BackupRecord record{method, params, KeyOf(method, params)};
  std::lock_guard<std::mutex> lock(lock_);
  return PushLocked(std::move(record), false);
}

bool BackupQueue::PushLocked(BackupRecord record, bool coalesce) {
  if (coalesce) {
    auto waiting = place_.find(record.key);
    if (waiting != place_.end()) {
      BackupRecord& earlier = records_[waiting->second - taken_];
      if (bytes_ - earlier.params.size() + record.params.size() > max_bytes_)
        return false;
      bytes_ = bytes_ - earlier.params.size() + record.params.size();
      earlier.params = std::move(record.params);
      return true;
    }
  }
  const size_t size = record.method.size() + record.params.size() + record.key.size();
  if (bytes_ + size > max_bytes_)
    return false;
  if (record.method == "CaptureDestroy") {
    // A destroy is a barrier: a later call of a waiting key must land after
    // it, as in the store, where only what follows a destroy's marker is
    // replayed.
    place_.clear();
  } else if (coalesce) {
    place_[record.key] = taken_ + records_.size();
  }
  bytes_ += size;
  records_.push_back(std::move(record));
  return true;
}

std::deque<BackupRecord> BackupQueue::TakeAll() {
  std::lock_guard<std::mutex> lock(lock_);
  std::deque<BackupRecord> taken;
  taken.swap(records_);
  taken_ += taken.size();
  place_.clear();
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
