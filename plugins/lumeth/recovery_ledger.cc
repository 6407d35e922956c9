#include "plugins/lumeth/recovery_ledger.h"

#include <cstdlib>
#include <utility>

#include <json/json.h>

#include "plugins/lumeth/media_stream_engine.h"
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

// Each kind's creation and destroy.
struct Kind {
  const char* creation;
  const char* destroy;
};
constexpr Kind kKinds[] = {{"CreateRtcCapture", "CaptureDestroy"},
                           {"CreateRtcPlayer", "PlayDestroy"},
                           {"CreateLiveCapture", "DestroyLiveCapture"},
                           {"CreateLivePlayer", "DestroyLivePlayer"}};

std::string CreationOf(const std::string& destroy) {
  for (const Kind& kind : kKinds) {
    if (destroy == kind.destroy)
      return kind.creation;
  }
  return "";
}

// The record that destroys |id| alone, one of a creation's two objects: the
// call a page makes for it.
RecoveryRecord DestroyRecordOf(const std::string& creation, int id) {
  for (const Kind& kind : kKinds) {
    if (creation == kind.creation) {
      const std::string id_text = std::to_string(id);
      return {kRecoveryKeyPrefix + std::string(kind.destroy) + "_" + id_text,
              creation == "CreateRtcCapture" ? "{\"classType\": 1, \"id\": " + id_text + "}"
                                             : "{\"id\": " + id_text + "}"};
    }
  }
  return {};
}

}  // namespace

bool IsCreationMethod(const std::string& method) {
  return method == "CreateRtcCapture" || method == "CreateRtcPlayer" ||
         method == "CreateLiveCapture" || method == "CreateLivePlayer";
}

bool IsDestroyMethod(const std::string& method) {
  return !CreationOf(method).empty();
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

int RecoveryLedger::OwnerOf(const std::string& method, const std::string& key) const {
  if (IsCreationMethod(method)) {
    int id = 0, camera_id = 0;
    if (CreationIds(key, &id, &camera_id))
      return id;
    // The shared RTC capturer's creation answers no id.
    return method == "CreateRtcCapture" ? kSharedCapturerOwner : 0;
  }
  const RecoveryKey split = SplitRecoveryKey(key);
  if (IsDestroyMethod(method)) {
    // Kept with the creation whose object it undoes.
    auto pair = split.has_number ? pairs_.find(split.id_number) : pairs_.end();
    return pair != pairs_.end() ? pair->second.creation_id : 0;
  }
  return split.has_number && objects_.count(split.id_number) ? split.id_number : 0;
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
  if (kept != kept_.end()) {
    bytes_ -= kept->second.bytes;
    owned_[kept->second.owner].erase(key);
  }
  kept_[key] = Kept{owner, bytes};
  owned_[owner].insert(key);
  bytes_ += bytes;
}

void RecoveryLedger::Forget(int owner, std::vector<StoreStep>* steps, bool keep_creation) {
  objects_.erase(owner);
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
    if (kept != kept_.end()) {
      bytes_ -= kept->second.bytes;
      kept_.erase(kept);
    }
    owned->second.erase(key);
    steps->push_back({StoreStep::Kind::kRemove, key, ""});
  }
  if (owned->second.empty())
    owned_.erase(owned);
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
    const RecoveryRecord destroy = DestroyRecordOf(objects_[both.other], id);
    Keep(destroy.first, both.creation_id, destroy.first.size() + destroy.second.size());
    steps->push_back({StoreStep::Kind::kReplace, destroy.first, destroy.second});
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
    Keep(record.first, OwnerOf(method, record.first),
         record.first.size() + record.second.size());
  }
}

std::vector<StoreStep> RecoveryLedger::Apply(const BackupRecord& record, std::string* refused) {
  std::vector<StoreStep> steps;
  std::lock_guard<std::mutex> lock(lock_);
  if (IsDestroyMethod(record.method)) {
    // The object is gone: so are its records, and the destroy itself is no
    // state a replay could need.
    Json::Value params;
    ParseJson(record.params, &params);
    if (record.method == "CaptureDestroy" && IntMember(params, "classType") != 1) {
      Forget(kSharedCapturerOwner, &steps);
      return steps;
    }
    // All that goes leaves objects_ first, so a screen and its camera
    // destroyed in one call are both gone when their records are forgotten.
    const std::vector<int> gone = MadeBy(params, CreationOf(record.method));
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
    return steps;
  }
  const std::string key = KeyOf(record);
  const size_t size = key.size() + record.params.size();
  const int owner = OwnerOf(record.method, key);
  size_t unowned = 0;
  auto none = owned_.find(0);
  if (none != owned_.end())
    unowned = none->second.size();
  auto kept = kept_.find(key);
  const bool fits = kept != kept_.end()
                        ? bytes_ - kept->second.bytes + size <= max_bytes_
                        : kept_.size() < max_records_ && bytes_ + size <= max_bytes_ &&
                              (owner != 0 || unowned < max_unowned_);
  if (!fits) {
    if (refused)
      *refused = key;
    return steps;
  }
  if (IsCreationMethod(record.method))
    AddObjects(key);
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
