#include "plugins/scaffold/replay_mark.h"

#include <unistd.h>

#include <thread>
#include <utility>

#include "src/extension/crash_recovery/recovery_record_format.h"

namespace scaffold {
namespace {

using extension_recovery::kRecordClose;
using extension_recovery::kRecordOpen;

std::string Framed(const std::string& key, const std::string& data) {
  return kRecordOpen + key + ":" + data + kRecordClose;
}

std::string LoadAll(ReplayMark::Store* store) {
  char* loaded = nullptr;
  int length = 0;
  std::string text;
  if (store->LoadAll(&loaded, &length) && loaded && length > 0)
    text.assign(loaded, static_cast<size_t>(length));
  delete[] loaded;
  return text;
}

// Tells this recovery's marks from those of any earlier process: the
// process, the time and a count, none of which repeats between two of them.
std::string NewToken() {
  static std::atomic<unsigned> count{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(getpid()) + "_" +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "_" +
         std::to_string(++count);
}

}  // namespace

constexpr char ReplayMark::kMarkKey[];

std::string RemoveRecordsOfKey(const std::string& text,
                               const std::string& key,
                               std::string* last_data) {
  const std::string open = kRecordOpen;
  const std::string close = kRecordClose;
  std::string kept;
  size_t position = 0;
  for (;;) {
    const size_t start = text.find(open, position);
    if (start == std::string::npos)
      break;
    const size_t key_start = start + open.size();
    const size_t separator = text.find(':', key_start);
    const size_t end = text.find(close, key_start);
    if (separator == std::string::npos || end == std::string::npos || separator > end)
      break;  // the rest is no record: kept as it is
    const size_t next = end + close.size();
    if (text.compare(key_start, separator - key_start, key) == 0 &&
        separator - key_start == key.size()) {
      kept.append(text, position, start - position);
      if (last_data)
        *last_data = text.substr(separator + 1, end - separator - 1);
    } else {
      kept.append(text, position, next - position);
    }
    position = next;
  }
  kept.append(text, position, std::string::npos);
  return kept;
}

ReplayMark::ReplayMark(std::string store_name,
                       const std::string& key_prefix,
                       StoreSource stores,
                       LogSink log,
                       const std::atomic<bool>* stop)
    : store_name_(std::move(store_name)),
      mark_store_name_(store_name_ + "_replay"),
      token_key_(key_prefix + "#replaying"),
      stores_(std::move(stores)),
      log_(std::move(log)),
      stop_(stop) {}

std::string ReplayMark::TakeEndedRecord(std::string* text) {
  token_.clear();
  unmarked_ = false;
  std::string token;
  *text = RemoveRecordsOfKey(*text, token_key_, &token);
  if (token.empty())
    return "";
  Store* marks = stores_(mark_store_name_);
  if (!marks)
    return "";
  std::string mark;
  RemoveRecordsOfKey(LoadAll(marks), kMarkKey, &mark);
  // "<token> <key>": a mark of another token belongs to records the host
  // has cleared since.
  const size_t space = mark.find(' ');
  if (space == std::string::npos || mark.compare(0, space, token) != 0 ||
      space + 1 == mark.size())
    return "";
  const std::string ended = mark.substr(space + 1);
  *text = RemoveRecordsOfKey(*text, ended);
  if (Store* records = stores_(store_name_))
    records->Remove(ended.c_str(), static_cast<int>(ended.size()));
  return ended;
}

bool ReplayMark::SaveAndWait(Store* store, const std::string& key, const std::string& data) {
  // One step: a mark or token the store refuses leaves the earlier one, so a
  // refused save never loses what the last process stored.
  if (!store->Replace(key.c_str(), static_cast<int>(key.size()), data.c_str(),
                      static_cast<int>(data.size())))
    return false;
  // The store writes on its own thread; the replayed call must not run
  // before its mark is on disk, or a crash in it would be blamed on the
  // record before it.
  const std::string row = Framed(key, data);
  const auto deadline = std::chrono::steady_clock::now() + kReplayMarkWait;
  for (;;) {
    if (LoadAll(store).find(row) != std::string::npos)
      return true;
    if ((stop_ && stop_->load()) || std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ReplayMark::Mark(const std::string& key) {
  Store* marks = stores_(mark_store_name_);
  if (!marks || unmarked_)
    return;
  if (token_.empty()) {
    // Once per recovery: the only read of the plug-in's whole store.
    Store* records = stores_(store_name_);
    const std::string token = NewToken();
    if (!records || !SaveAndWait(records, token_key_, token)) {
      // Not tried again for each record: a store this slow would hold the
      // replay for the wait times the records.
      GiveUp("replay token not stored in time: records are replayed unmarked");
      return;
    }
    token_ = token;
  }
  if (!SaveAndWait(marks, kMarkKey, token_ + " " + key)) {
    // As with the token: a mark store this slow (or a full disk) would hold
    // the replay for the wait times the records left.
    GiveUp("replay mark not stored in time for " + key + ": the rest is replayed unmarked");
  }
}

void ReplayMark::GiveUp(const std::string& reason) {
  unmarked_ = true;
  // A refused save keeps the mark before it, which names a record already
  // replayed: a death in the records replayed unmarked must not be blamed on
  // it, so the token that makes it count goes.
  if (Store* records = stores_(store_name_))
    records->Remove(token_key_.c_str(), static_cast<int>(token_key_.size()));
  log_(reason);
}

void ReplayMark::End() {
  token_.clear();
  unmarked_ = false;
  // The mark first: the token's going makes any mark left void anyway.
  if (Store* marks = stores_(mark_store_name_))
    marks->Clear();
  if (Store* records = stores_(store_name_))
    records->Remove(token_key_.c_str(), static_cast<int>(token_key_.size()));
}

}  // namespace scaffold
