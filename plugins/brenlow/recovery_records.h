// The records Brenlow keeps in the host's crash-recovery store: the key a
// call is saved under, and the parse of the record text handed back after a
// crash.
#ifndef PLUGINS_BRENLOW_RECOVERY_RECORDS_H_
#define PLUGINS_BRENLOW_RECOVERY_RECORDS_H_

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brenlow {

// The key (after "zego_") of a call; false when a keyed method's parameters
// are not JSON. |number|, when given, gets the number a keyed method's key
// ends with (0 for the others).
bool BackupKey(const std::string& method,
               const std::string& params,
               std::string* key,
               long long* number = nullptr);
// The most distinct keys Brenlow keeps records of. A lesson's records are
// the plug-in's 163 methods plus a key per play channel, publish channel and
// device type, a few hundred at most; the page chooses the stream IDs and numbers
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

// The calls that start the SDK (the engine's start and the page's InitSDK)
// and those that stop it (DestroyEngine and the page's UninitSDK).
bool StartsTheSdk(const std::string& method);
bool StopsTheSdk(const std::string& method);

// Calls that leave no row whatever their parameters (the page's questions
// whether a stream is muted). They wait for no writer either: queued, they
// would take the room of the calls that are saved.
bool NeverSaved(const std::string& method);

// A change of the store for one call: a key's row replaced by |data|, or
// removed.
struct StoreStep {
  enum class Kind { kReplace, kRemove };
  Kind kind;
  std::string key;
  std::string data;
};

// The rows Brenlow keeps in the store, as the backup writer leaves them:
// one row per key ("zego_" + BackupKey), holding the state of what is alive.
// A stop of a stream takes the rows of the plays of that stream with it
// (and the activations of their channels, which the stop resets), and a stop
// of a publish channel the row of its publish, so a lesson of a thousand
// streams played and stopped holds the rows of the streams still playing.
// Used by the backup writer alone.
class RecoveryRows {
 public:
  // The records a recovery replays: this process goes on keeping them.
  void Seed(const std::vector<std::pair<std::string, std::string>>& records);
  // The SDK stopped: the store is emptied.
  void Clear();
  // The store's steps for one call the engine served and that may have
  // changed something; none when it changes no row. |note| gets the log
  // line of a call not saved (a parse error or a bound), else "".
  std::vector<StoreStep> Apply(const std::string& method,
                               const std::string& params,
                               std::string* note);
  size_t size() const { return rows_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  void Remove(const std::string& key, std::vector<StoreStep>* steps);

  std::unordered_map<std::string, std::string> rows_;
  size_t bytes_ = 0;  // keys and data of rows_
};

// The steps of a batch with only each key's last step, at its place: a key
// changed many times in one pass is written once.
std::vector<StoreStep> CoalesceSteps(std::vector<StoreStep> steps);

// The order of a replay: every record that starts the SDK first, then the
// others, each group in store order (each key's latest call). The rows'
// order alone would not do: a start repeated by the page, or a row the store
// rewrote, would stand behind the room and the streams made on the SDK.
std::vector<std::pair<std::string, std::string>> ReplayOrder(
    std::vector<std::pair<std::string, std::string>> records);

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
