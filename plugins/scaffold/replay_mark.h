// The replay mark of a plug-in that replays the records of its crash-recovery
// store after a crash. A record whose replay ends the process would end every
// later process too, until the browser gives up on the plug-in: before each
// replayed record the plug-in stores a mark naming it, and the next recovery
// drops the marked record, from the records it is handed and from the store.
//
// The mark lives in a store of its own ("<name>_replay"), so that waiting
// until a mark is on disk reads one row, not the plug-in's whole store. The
// host clears only the plug-in's own store when it loads the plug-in without
// a recovery, so a mark left by a process that died replaying could outlive
// the records it names: each recovery therefore saves a token in the
// plug-in's own store, and a mark counts only while its token is there.
//
// One object per plug-in, used only by its recovery thread.
#ifndef PLUGINS_SCAFFOLD_REPLAY_MARK_H_
#define PLUGINS_SCAFFOLD_REPLAY_MARK_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "zarn/extension/extension_crash_recovery_delegate.h"

namespace scaffold {

// How long a replayed record waits for its mark to be stored: the store's
// writer thread takes well under a millisecond per row, so a mark not stored
// within this time is not coming; the record is then replayed unmarked.
constexpr std::chrono::milliseconds kReplayMarkWait{2000};

class ReplayMark {
 public:
  using Store = zarn::extension::ICrashRecorveryDataPersistentStore;
  // The host's store of a name, or null (the plug-in takes its own locks).
  using StoreSource = std::function<Store*(const std::string& name)>;
  using LogSink = std::function<void(const std::string& text)>;

  // |store_name| is the plug-in's store; |key_prefix| starts every key of it.
  // |stop| ends a wait early.
  ReplayMark(std::string store_name,
             const std::string& key_prefix,
             StoreSource stores,
             LogSink log,
             const std::atomic<bool>* stop);

  // Once per recovery, before the replay: takes this mark's rows out of the
  // recovery |text| and reads the mark store once. When the last process
  // died replaying a record, every record of that key leaves |text| and the
  // store, and the key is returned; else "".
  std::string TakeEndedRecord(std::string* text);
  // Before each replayed record: stores the mark naming |key| and waits, at
  // most kReplayMarkWait, until the store holds it. The first mark of a
  // recovery stores its token first, the same way.
  void Mark(const std::string& key);
  // After the replay, and on every way out of a recovery that took the
  // ended record: the mark and the token go.
  void End();

  const std::string& token_key() const { return token_key_; }
  const std::string& mark_store_name() const { return mark_store_name_; }
  // The one key of the mark store.
  static constexpr char kMarkKey[] = "replaying";

 private:
  // Replaces the key's rows in |store| by |key|:|data| in one step, and
  // waits until a read of the store holds that row.
  bool SaveAndWait(Store* store, const std::string& key, const std::string& data);
  // The token or a mark could not be stored: no more marks this recovery,
  // and the marks stored before count no more.
  void GiveUp(const std::string& reason);

  const std::string store_name_;
  const std::string mark_store_name_;
  const std::string token_key_;
  const StoreSource stores_;
  const LogSink log_;
  const std::atomic<bool>* const stop_;
  std::string token_;  // of this recovery, once stored
  bool unmarked_ = false;  // the token or a mark could not be stored: no more marks
};

// |text| without the records of |key|; the data of the last one removed is
// put in |last_data| when given.
std::string RemoveRecordsOfKey(const std::string& text,
                               const std::string& key,
                               std::string* last_data = nullptr);

}  // namespace scaffold

#endif  // PLUGINS_SCAFFOLD_REPLAY_MARK_H_
