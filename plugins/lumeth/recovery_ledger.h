// What Lumeth keeps in the host's crash-recovery store of "live", and which
// object each record belongs to. The store holds one record per key, in the
// order of each key's latest call, and only the records of objects alive now:
// a creation's record is keyed by the ids it answered, the calls on an object
// by its id, and when the object is destroyed its records leave the store
// with it. A screen with camera is one creation of two objects: when one of
// them is destroyed alone, the creation stays for the other and a destroy
// record of the one that went (kept with the creation) undoes it in the
// replay. So a replay that makes every stored creation, then replays the
// other records, brings back exactly the objects alive at the crash,
// whatever creations and destroys came first.
#ifndef PLUGINS_LUMETH_RECOVERY_LEDGER_H_
#define PLUGINS_LUMETH_RECOVERY_LEDGER_H_

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "plugins/lumeth/backup_queue.h"
#include "plugins/lumeth/recovery_parse.h"

namespace lumeth {

// The records Lumeth keeps in the store, and their bytes. A lesson keeps a
// few dozen objects (at most 80 with the object bounds) with a few dozen
// settings each; 2048 records and 2 MiB hold that several times over, and a
// replay of 2048 records (about 1.5 ms each) ends within seconds.
constexpr size_t kMaxStoredRecords = 2048;
constexpr size_t kMaxStoredBytes = 2 << 20;
// Of those, a share for the records that belong to no object (the page's
// settings of the engine, calls named by a renderid): each of the 226 page
// methods once, and as many again, in a quarter of the bytes. The rest is
// the objects' alone, so no flood of records without an object, however
// many or however large, refuses a live object's record: 495 calls of
// 4.2 KB under distinct renderids once filled the whole store, and the
// lesson capturer's push was not kept.
constexpr size_t kMaxUnownedRecords = 512;
constexpr size_t kMaxUnownedBytes = kMaxStoredBytes / 4;
// Past a bound a new record is not kept (one log line).
struct LedgerBounds {
  size_t records = kMaxStoredRecords;
  size_t bytes = kMaxStoredBytes;
  size_t unowned_records = kMaxUnownedRecords;
  size_t unowned_bytes = kMaxUnownedBytes;
};

// The owner of the shared RTC capturer's records (it has no id).
constexpr int kSharedCapturerOwner = -1;

bool IsCreationMethod(const std::string& method);
bool IsDestroyMethod(const std::string& method);

// "vmExt_" + method + "_" + id, and "_" + camera id when the creation made a
// camera too.
std::string CreationKey(const std::string& method, int id, int camera_id);
// The ids of a creation's key; false for a key without them (the shared
// capturer's, or one an older version wrote).
bool CreationIds(const std::string& key, int* id, int* camera_id);

struct StoreStep {
  enum class Kind { kReplace, kRemove };
  Kind kind;
  std::string key;
  std::string data;
};

class RecoveryLedger {
 public:
  explicit RecoveryLedger(const LedgerBounds& bounds = LedgerBounds()) : bounds_(bounds) {}

  // What the store holds when a recovery starts: the crashed process's
  // records, which the new process goes on keeping.
  void Seed(const std::vector<RecoveryRecord>& records);
  // The store's steps for one call the engine accepted. A call whose "id"
  // names no object alive is kept under its method alone, so a page cannot
  // make a record per id of a method that does not read it. |refused| gets
  // the key of a record not kept because it would pass a bound.
  std::vector<StoreStep> Apply(const BackupRecord& record, std::string* refused);
  size_t records() const;
  size_t bytes() const;

 private:
  struct Kept {
    int owner;
    size_t bytes;
  };
  // The object a record of |key| belongs to (0: none); |params| are the
  // call's.
  int OwnerOf(const std::string& method, const std::string& key, const Json::Value& params) const;
  // Whether a record of |size| bytes under |key| for |owner| stays within
  // its share: the objects' or the one of records without an object.
  bool Fits(const std::string& key, int owner, size_t size) const;
  // The key a call is kept under.
  std::string KeyOf(const BackupRecord& record) const;
  void AddObjects(const std::string& creation_key);
  void Keep(const std::string& key, int owner, size_t bytes);
  void Drop(std::map<std::string, Kept>::iterator kept);
  // Removes |owner|'s records; |keep_creation| keeps its creation and the
  // destroy records kept with it.
  void Forget(int owner, std::vector<StoreStep>* steps, bool keep_creation = false);
  // The records of the destroyed object |id| (already out of objects_).
  void ForgetDestroyed(int id, std::vector<StoreStep>* steps);
  // The ids of |params| ("id", "camera_id") that name objects |creation|
  // made: a destroy of one kind never takes the records of another kind's
  // object.
  std::vector<int> MadeBy(const Json::Value& params, const std::string& creation) const;

  const LedgerBounds bounds_;
  mutable std::mutex lock_;
  std::map<std::string, Kept> kept_;
  std::map<int, std::set<std::string>> owned_;
  // The ids of the objects alive, with the method that created them.
  std::map<int, std::string> objects_;
  // The two objects of one creation (a screen with camera), each under its
  // id, while the creation is kept: the creation's id (its records' owner)
  // and the other object.
  struct Pair {
    int creation_id;
    int other;
  };
  std::map<int, Pair> pairs_;
  // The shared RTC capturer's creation is kept: the calls that name it are
  // its records.
  bool shared_alive_ = false;
  size_t bytes_ = 0;
  size_t unowned_bytes_ = 0;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RECOVERY_LEDGER_H_
