// Brenlow's backup writer: the calls the page made, saved as the rows of the
// crash-recovery store that a recovery replays.
#include "plugins/brenlow/extension_impl.h"
#include "plugins/brenlow/recovery_records.h"

namespace brenlow {

void ExtensionImpl::QueueBackup(const std::string& method, const std::string& params) {
  bool first_dropped = false;
  {
    std::lock_guard<std::mutex> lock(backup_mutex_);
    const size_t bytes = method.size() + params.size();
    if (backup_queue_bytes_ + bytes > kMaxBackupQueueBytes) {
      first_dropped = !backup_dropping_;
      backup_dropping_ = true;
    } else {
      backup_queue_.emplace_back(method, params);
      backup_queue_bytes_ += bytes;
    }
  }
  if (first_dropped)
    context_.WriteLog(2, "zego_ext calls waiting to be saved passed " +
                             std::to_string(kMaxBackupQueueBytes) +
                             " bytes: calls are not saved until the writer catches up");
}

void ExtensionImpl::BackupWriterProc() {
  std::unique_lock<std::mutex> lock(backup_mutex_);
  while (!stop_) {
    backup_wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_.load(); });
    lock.unlock();
    BackupPendingCalls();
    lock.lock();
  }
  lock.unlock();
  // What was queued before the stop is still saved.
  BackupPendingCalls();
}

zarn::extension::ICrashRecorveryDataPersistentStore* ExtensionImpl::Store() {
  zarn::extension::IExtensionManager* host = context_.host();
  zarn::extension::IExtensionCrashRecoveryDelegate* recovery =
      host ? host->GetCrashRecoveryDelegate() : nullptr;
  return recovery ? recovery->GetPersistentStore(kExtensionId, kExtensionIdLength) : nullptr;
}

void ExtensionImpl::BackupPendingCalls() {
  std::deque<std::pair<std::string, std::string>> pending;
  {
    std::lock_guard<std::mutex> lock(backup_mutex_);
    pending.swap(backup_queue_);
    backup_queue_bytes_ = 0;
    backup_dropping_ = false;
  }
  if (pending.empty())
    return;
  // A stop of the SDK empties the store: what came before the last one is
  // gone with the engine it was made on.
  size_t first = 0;
  for (size_t i = pending.size(); i > 0; --i) {
    if (StopsTheSdk(pending[i - 1].first)) {
      first = i;
      break;
    }
  }
  std::vector<StoreStep> steps;
  std::vector<std::string> notes;
  {
    std::lock_guard<std::mutex> lock(rows_mutex_);
    if (first > 0)
      rows_.Clear();
    for (size_t i = first; i < pending.size(); ++i) {
      std::string note;
      for (StoreStep& step : rows_.Apply(pending[i].first, pending[i].second, &note))
        steps.push_back(std::move(step));
      if (!note.empty())
        notes.push_back(std::move(note));
    }
  }
  for (const std::string& note : notes)
    context_.WriteLog(2, note);
  if (first > 0) {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    if (auto* store = Store())
      store->Clear();
  }
  // A key's last step of the pass stands for all of them, at its place: a
  // page that calls one setter without end keeps one row of it.
  for (const StoreStep& step : CoalesceSteps(std::move(steps))) {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    auto* store = Store();
    if (!store)
      break;
    const int key_length = static_cast<int>(step.key.size());
    if (step.kind == StoreStep::Kind::kRemove) {
      store->Remove(step.key.c_str(), key_length);
    } else if (!store->Replace(step.key.c_str(), key_length, step.data.c_str(),
                               static_cast<int>(step.data.size()))) {
      // One step: a row the store refuses leaves the key's earlier row.
      context_.WriteLog(2, "zego_ext recovery record refused by the store, key=" + step.key);
    }
  }
}

}  // namespace brenlow
