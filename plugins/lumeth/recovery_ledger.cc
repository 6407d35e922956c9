#include "plugins/lumeth/recovery_ledger.h"

#include <cstdlib>
#include <utility>

#include <json/json.h>

#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/object_kinds.h"
#include "plugins/lumeth/recovery_records.h"

namespace lumeth {
namespace {

bool ParseId(const std::string& text, int* id) {
  if (text.empty() || text.size() > 9)
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  *id = std::atoi(text.c_str());
  return *id > 0 && *id <= kMaxRecoveryId;
}

int IntMember(const Json::Value& object, const char* name) {
  return object.isObject() && object[name].isInt() ? object[name].asInt() : 0;
}

}  // namespace

bool IsCreationMethod(const std::string& method) {
  return KindOfCreation(method) != nullptr;
}

bool IsDestroyMethod(const std::string& method) {
  return KindOfDestroy(method) != nullptr;
}

std::string CreationKey(const std::string& method, int id, int camera_id) {
  std::string key = kRecoveryKeyPrefix + method + "_" + std::to_string(id);
  if (camera_id > 0)
    key += "_" + std::to_string(camera_id);
  return key;
}

bool CreationIds(const std::string& key, int* id, int* camera_id) {
  const RecoveryKey split = SplitRecoveryKey(key);
  if (!IsCreationMethod(split.method))
    return false;
  *camera_id = 0;
  if (split.has_number) {
    const size_t tail = key.find('_', sizeof(kRecoveryKeyPrefix) - 1);
    return ParseId(key.substr(tail + 1), id);
  }
  const size_t mark = split.id_text.find('_');
  return mark != std::string::npos && ParseId(split.id_text.substr(0, mark), id) &&
         ParseId(split.id_text.substr(mark + 1), camera_id);
}

int RecoveryLedger::OwnerOf(const std::string& method,
                            const std::string& key,
                            const Json::Value& params) const {
  if (const ObjectKindEntry* kind = KindOfCreation(method)) {
    int id = 0, camera_id = 0;
    if (CreationIds(key, &id, &camera_id))
      return id;
    // The shared object's creation answers no id.
    return kind->has_shared ? kSharedCapturerOwner : 0;
  }
  const RecoveryKey split = SplitRecoveryKey(key);
  if (IsDestroyMethod(method)) {
    // Kept with the creation whose object it undoes.
    auto pair = split.has_number ? pairs_.find(split.id_number) : pairs_.end();
    return pair != pairs_.end() ? pair->second.creation_id : 0;
  }
  if (split.has_number && objects_.count(split.id_number))
    return split.id_number;
  // A call on the shared capturer names it by its classType, not by an id:
  // its records leave with it too.
  if (shared_alive_ && SharedKindServing(method) && IntMember(params, "classType") != 1)
    return kSharedCapturerOwner;
  return 0;
}

bool RecoveryLedger::Fits(const std::string& key, int owner, size_t size) const {
  // What each share holds without the key's present record.
  size_t unowned_records = 0;
  auto none = owned_.find(0);
  if (none != owned_.end())
    unowned_records = none->second.size();
  size_t owned_records = kept_.size() - unowned_records;
  size_t unowned_bytes = unowned_bytes_;
  size_t owned_bytes = bytes_ - unowned_bytes_;
  auto kept = kept_.find(key);
  if (kept != kept_.end()) {
    if (kept->second.owner == 0) {
      --unowned_records;
      unowned_bytes -= kept->second.bytes;
    } else {
      --owned_records;
      owned_bytes -= kept->second.bytes;
    }
  }
  if (owner == 0) {
    return unowned_records < bounds_.unowned_records &&
           unowned_bytes + size <= bounds_.unowned_bytes;
  }
  return owned_records < bounds_.records - bounds_.unowned_records &&
         owned_bytes + size <= bounds_.bytes - bounds_.unowned_bytes;
}

std::string RecoveryLedger::KeyOf(const BackupRecord& record) const {
  if (IsCreationMethod(record.method))
    return record.key;
  Json::Value params;
  if (!ParseJson(record.params, &params) || !params.isObject() || !params.isMember("id"))
    return record.key;
  const RecoveryKey split = SplitRecoveryKey(record.key);
  if (split.has_number && objects_.count(split.id_number))
    return record.key;
  return kRecoveryKeyPrefix + record.method;
}

void RecoveryLedger::AddObjects(const std::string& creation_key) {
  int id = 0, camera_id = 0;
  if (!CreationIds(creation_key, &id, &camera_id))
    return;
  const std::string method = SplitRecoveryKey(creation_key).method;
  objects_[id] = method;
  if (camera_id > 0) {
    objects_[camera_id] = method;
    pairs_[id] = Pair{id, camera_id};
    pairs_[camera_id] = Pair{id, id};
  }
}

void RecoveryLedger::Keep(const std::string& key, int owner, size_t bytes) {
  auto kept = kept_.find(key);
  if (kept != kept_.end())
    Drop(kept);
  kept_[key] = Kept{owner, bytes};
  owned_[owner].insert(key);
  bytes_ += bytes;
  if (owner == 0)
    unowned_bytes_ += bytes;
}

void RecoveryLedger::Drop(std::map<std::string, Kept>::iterator kept) {
  bytes_ -= kept->second.bytes;
  if (kept->second.owner == 0)
    unowned_bytes_ -= kept->second.bytes;
  auto owned = owned_.find(kept->second.owner);
  if (owned != owned_.end()) {
    owned->second.erase(kept->first);
    if (owned->second.empty())
      owned_.erase(owned);
  }
  kept_.erase(kept);
}

void RecoveryLedger::Forget(int owner, std::vector<StoreStep>* steps, bool keep_creation) {
  objects_.erase(owner);
  if (owner == kSharedCapturerOwner)
    shared_alive_ = false;
  auto owned = owned_.find(owner);
  if (owned == owned_.end())
    return;
  // The creation first: a process killed between the removals leaves
  // records of an object no replay makes, never the object without them.
  std::vector<std::string> keys;
  for (const std::string& key : owned->second) {
    const std::string method = SplitRecoveryKey(key).method;
    if (keep_creation && (IsCreationMethod(method) || IsDestroyMethod(method)))
      continue;
    if (IsCreationMethod(method))
      keys.insert(keys.begin(), key);
    else
      keys.push_back(key);
  }
  for (const std::string& key : keys) {
    auto kept = kept_.find(key);
    if (kept != kept_.end())
      Drop(kept);
    steps->push_back({StoreStep::Kind::kRemove, key, ""});
  }
}

void RecoveryLedger::ForgetDestroyed(int id, std::vector<StoreStep>* steps) {
  auto pair = pairs_.find(id);
  if (pair == pairs_.end())
    return Forget(id, steps);
  const Pair both = pair->second;
  if (objects_.count(both.other)) {
    // The other object of its creation lives on: the creation stays to make
    // it again, and this destroy, stored first, undoes the one that went.
    // A process killed before the removals below then leaves records the
    // replay applies to an object it destroys next, never an object it
    // should not make.
    const ObjectKindEntry* kind = KindOfCreation(objects_[both.other]);
    const std::string key = DestroyKey(*kind, id);
    const std::string params = DestroyParams(*kind, id);
    Keep(key, both.creation_id, key.size() + params.size());
    steps->push_back({StoreStep::Kind::kReplace, key, params});
    Forget(id, steps, /*keep_creation=*/true);
    return;
  }
  // The last of the two: the creation (first) and everything kept with it.
  Forget(both.creation_id, steps);
  Forget(id, steps);
  pairs_.erase(id);
  pairs_.erase(both.other);
}

std::vector<int> RecoveryLedger::MadeBy(const Json::Value& params,
                                        const std::string& creation) const {
  std::vector<int> ids;
  for (const char* member : {"id", "camera_id"}) {
    const int id = IntMember(params, member);
    auto object = objects_.find(id);
    if (id != 0 && object != objects_.end() && object->second == creation)
      ids.push_back(id);
  }
  return ids;
}

void RecoveryLedger::Seed(const std::vector<RecoveryRecord>& records) {
  std::lock_guard<std::mutex> lock(lock_);
  for (const RecoveryRecord& record : records)
    AddObjects(record.first);
  // An object destroyed alone, its creation kept for the other object.
  for (const RecoveryRecord& record : records) {
    const RecoveryKey split = SplitRecoveryKey(record.first);
    if (IsDestroyMethod(split.method) && split.has_number && pairs_.count(split.id_number))
      objects_.erase(split.id_number);
  }
  for (const RecoveryRecord& record : records) {
    const std::string method = SplitRecoveryKey(record.first).method;
    const ObjectKindEntry* kind = KindOfCreation(method);
    int id = 0, camera_id = 0;
    if (kind && kind->has_shared && !CreationIds(record.first, &id, &camera_id))
      shared_alive_ = true;
  }
  for (const RecoveryRecord& record : records) {
    const std::string method = SplitRecoveryKey(record.first).method;
    Json::Value params;
    ParseJson(record.second, &params);
    Keep(record.first, OwnerOf(method, record.first, params),
         record.first.size() + record.second.size());
  }
}

std::vector<StoreStep> RecoveryLedger::Apply(const BackupRecord& record, std::string* refused) {
  std::vector<StoreStep> steps;
  std::lock_guard<std::mutex> lock(lock_);
  Json::Value params;
  ParseJson(record.params, &params);
  if (const ObjectKindEntry* kind = KindOfDestroy(record.method)) {
    // The object is gone: so are its records, and the destroy itself is no
    // state a replay could need.
    if (kind->has_shared && IntMember(params, "classType") != 1) {
      Forget(kSharedCapturerOwner, &steps);
      return steps;
    }
    // All that goes leaves objects_ first, so a screen and its camera
    // destroyed in one call are both gone when their records are forgotten.
    const std::vector<int> gone = MadeBy(params, kind->creation);
    for (int id : gone)
      objects_.erase(id);
    for (int id : gone)
      ForgetDestroyed(id, &steps);
    return steps;
  }
  if (record.method == "DestroyEngine") {
    // Every object ends with the engine.
    std::vector<int> owners;
    for (const auto& owned : owned_) {
      if (owned.first != 0)
        owners.push_back(owned.first);
    }
    for (int owner : owners)
      Forget(owner, &steps);
    objects_.clear();
    pairs_.clear();
    shared_alive_ = false;
    return steps;
  }
  const std::string key = KeyOf(record);
  const size_t size = key.size() + record.params.size();
  const int owner = OwnerOf(record.method, key, params);
  if (!Fits(key, owner, size)) {
    if (refused)
      *refused = key;
    return steps;
  }
  if (const ObjectKindEntry* kind = KindOfCreation(record.method)) {
    AddObjects(key);
    if (kind->has_shared && owner == kSharedCapturerOwner)
      shared_alive_ = true;
  }
  Keep(key, owner, size);
  steps.push_back({StoreStep::Kind::kReplace, key, record.params});
  return steps;
}

size_t RecoveryLedger::records() const {
  std::lock_guard<std::mutex> lock(lock_);
  return kept_.size();
}

size_t RecoveryLedger::bytes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return bytes_;
}

}  // namespace lumeth
