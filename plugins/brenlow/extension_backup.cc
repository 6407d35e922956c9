// Brenlow's backup writer: the calls the page made, saved as the rows of the
// crash-recovery store that a recovery replays.
#include <cstring>
#include <unordered_map>

#include "platform/base/shown_text.h"
#include "plugins/brenlow/extension_impl.h"
#include "plugins/brenlow/recovery_records.h"

namespace brenlow {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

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
  // A DestroyEngine clears the store: what came before the last one is gone.
  size_t first = 0;
  for (size_t i = pending.size(); i > 0; --i) {
    if (pending[i - 1].first == "DestroyEngine") {
      std::lock_guard<std::recursive_mutex> lock(context_.lock());
      if (auto* store = Store())
        store->Clear();
      last_saved_.clear();
      std::lock_guard<std::mutex> keys_lock(backup_mutex_);
      kept_keys_.clear();
      kept_bytes_ = 0;
      first = i;
      break;
    }
  }
  // The replay keeps only the last record of a key, at its place: so does
  // the store. A key's last call of the batch replaces its row, and a page
  // that calls one setter without end keeps one row of it.
  std::vector<std::pair<std::string, const std::string*>> saves;  // key, params
  std::unordered_map<std::string, size_t> place_of_key;
  for (size_t i = first; i < pending.size(); ++i) {
    const std::string& method = pending[i].first;
    const std::string& params = pending[i].second;
    if (method == "IsStreamAudioMuted" || method == "IsStreamVideoMuted")
      continue;
    std::string key;
    if (!BackupKey(method, params, &key)) {
      DebugLog("ExtensionRecoveryProc backupinfo parse error " + platform::base::ShownText(params));
      continue;
    }
    key = "zego_" + key;
    if (!KeepKey(key))
      continue;
    // A getter changes nothing, so an unchanged repeat need not be saved
    // again; a setter's repeat moves its row to where the call stands.
    auto last = last_saved_.find(key);
    auto waiting = place_of_key.find(key);
    const std::string& before = waiting != place_of_key.end() ? *saves[waiting->second].second
                                : last != last_saved_.end()   ? last->second
                                                              : std::string();
    const bool known = waiting != place_of_key.end() || last != last_saved_.end();
    if (StartsWith(method, "Get") && known && before == params)
      continue;
    if (waiting != place_of_key.end())
      saves[waiting->second].second = nullptr;
    place_of_key[key] = saves.size();
    saves.emplace_back(std::move(key), &params);
  }
  for (const auto& save : saves) {
    if (!save.second)
      continue;
    const std::string& key = save.first;
    const std::string& params = *save.second;
    if (!KeepBytes(key, key.size() + params.size()))
      continue;
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    auto* store = Store();
    if (!store)
      continue;
    // One step: a row the store refuses leaves the key's earlier row.
    if (store->Replace(key.c_str(), static_cast<int>(key.size()), params.c_str(),
                       static_cast<int>(params.size())))
      last_saved_[key] = params;
    else
      context_.WriteLog(2, "zego_ext recovery record refused by the store, key=" + key);
  }
}

bool ExtensionImpl::KeepKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(backup_mutex_);
  if (kept_keys_.count(key))
    return true;
  if (kept_keys_.size() >= kMaxRecoveryKeys) {
    context_.WriteLog(2, "zego_ext recovery record of a key past " +
                             std::to_string(kMaxRecoveryKeys) + " keys not saved, key=" + key);
    return false;
  }
  kept_keys_.emplace(key, 0);
  return true;
}

bool ExtensionImpl::KeepBytes(const std::string& key, size_t bytes) {
  std::lock_guard<std::mutex> lock(backup_mutex_);
  size_t& row = kept_keys_[key];
  if (kept_bytes_ - row + bytes > kMaxRecoveryBytes) {
    context_.WriteLog(2, "zego_ext recovery record past " + std::to_string(kMaxRecoveryBytes) +
                             " bytes of records not saved, key=" + key);
    return false;
  }
  kept_bytes_ = kept_bytes_ - row + bytes;
  row = bytes;
  return true;
}


}  // namespace brenlow
