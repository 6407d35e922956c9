/*
 * Keeps hives, keys and values in one JSON document reached through store_. The layout is flat:
 * root[hive][whole folded key path] is an object with "name" and "values", so subkeys are found by
 * path prefix and not by nesting. Lookups read the document into a local root and carry on after
 * ENODATA; changes run as a lambda inside store_.Update, which returns false when there is nothing
 * to delete, and ECANCELED then becomes ENOENT. The typed getters and setters wrap Query and Set,
 * which share entries made of "type", "data" and "name".
 */
#include "platform/os/registry_store.h"

#include <errno.h>

#include <algorithm>
#include <cctype>

#include "platform/os/folders.h"

namespace platform {
namespace os {
namespace {

// Keys are stored under their lower-case path, separators folded to '\',
// with the first spelling kept in "name". Values likewise.
std::string Fold(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  // Separators are trimmed at the two ends only: "/Software/Foo/" becomes "software\foo", while a
  // doubled separator in the middle stays and names a different key. A path of nothing but
  // separators folds to empty, which the methods taking a key refuse with EINVAL.
  while (!text.empty() && text.back() == '\\')
    text.pop_back();
  while (!text.empty() && text.front() == '\\')
    text.erase(text.begin());
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Value names may hold separators, so they are lower-cased and nothing else: "A/B" and "A\B" are
// two values.
std::string FoldName(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A key exists when it was created itself or when a key below it was: making
// "A\\B\\C" makes "A" and "A\\B" as the registry does.
bool KeyOrSubkeyExists(const Json::Value& hive_value, const std::string& folded) {
  if (!hive_value.isObject())
    return false;
  if (hive_value[folded].isObject())
    return true;
  // The trailing separator keeps siblings apart: for "a\b" the prefix "a\b\" matches "a\b\c" but
  // not "a\bc".
  const std::string prefix = folded + "\\";
  for (const std::string& name : hive_value.getMemberNames()) {
    if (name.compare(0, prefix.size(), prefix) == 0)
      return true;
  }
  return false;
}

// Finds only a key with an entry of its own. A parent implied by a subkey gives nullptr here
// though KeyOrSubkeyExists accepts it, so KeyExists can return 0 where Query and ListValues return
// ENOENT. The result points into |root| and must not outlive it.
const Json::Value* FindKey(const Json::Value& root,
                           const std::string& hive,
                           const std::string& key) {
  const Json::Value& hive_value = root[Fold(hive)];
  if (!hive_value.isObject())
    return nullptr;
  const Json::Value& key_value = hive_value[Fold(key)];
  return key_value.isObject() ? &key_value : nullptr;
}

Json::Value& MakeKey(Json::Value& root, const std::string& hive, const std::string& key) {
  Json::Value& hive_value = root[Fold(hive)];
  if (!hive_value.isObject())
    hive_value = Json::Value(Json::objectValue);
  Json::Value& key_value = hive_value[Fold(key)];
  // The spelling is stored only when the entry is made, so a later call in other case leaves the
  // key's "name" alone. Parents get no entries; KeyOrSubkeyExists infers them.
  if (!key_value.isObject()) {
    key_value = Json::Value(Json::objectValue);
    key_value["name"] = key;
    key_value["values"] = Json::Value(Json::objectValue);
  }
  if (!key_value["values"].isObject())
    key_value["values"] = Json::Value(Json::objectValue);
  return key_value;
}

}  // namespace

RegistryStore::RegistryStore() : store_(GetUserConfigFolder() + "/registry.json") {}

RegistryStore::RegistryStore(std::string path) : store_(std::move(path)) {}

int RegistryStore::KeyExists(const std::string& hive, const std::string& key) {
  if (Fold(key).empty())
    return EINVAL;
  Json::Value root;
  int error = store_.Read(&root);
  // ENODATA is not a failure here: the lookup goes on with what root holds and ends in ENOENT when
  // that is empty.
  if (error != 0 && error != ENODATA)
    return error;
  return KeyOrSubkeyExists(root[Fold(hive)], Fold(key)) ? 0 : ENOENT;
}

int RegistryStore::CreateKey(const std::string& hive, const std::string& key) {
  if (Fold(key).empty())
    return EINVAL;
  return store_.Update([&](Json::Value& root) {
    MakeKey(root, hive, key);
    return true;
  });
}

int RegistryStore::DeleteKey(const std::string& hive, const std::string& key) {
  if (Fold(key).empty())
    return EINVAL;
  bool found = false;
  int error = store_.Update([&](Json::Value& root) {
    Json::Value& hive_value = root[Fold(hive)];
    if (!KeyOrSubkeyExists(hive_value, Fold(key)))
      return false;
    // Subkeys go with their key, as RegDeleteTree does.
    std::string prefix = Fold(key) + "\\";
    // getMemberNames returns a copy of the names, so members can be removed during the loop. The
    // key's own entry may be missing when only subkeys exist; those are removed all the same.
    for (const std::string& name : hive_value.getMemberNames()) {
      if (name == Fold(key) || name.compare(0, prefix.size(), prefix) == 0)
        hive_value.removeMember(name);
    }
    found = true;
    return true;
  });
  if (error == ECANCELED)
    return ENOENT;
  // Groups as (found || error != 0) ? error : ENOENT, so 0 is returned only if the lambda found
  // the key.
  return found || error != 0 ? error : ENOENT;
}

int RegistryStore::Query(const std::string& hive,
                         const std::string& key,
                         const std::string& name,
                         Json::Value* value) {
  if (Fold(key).empty())
    return EINVAL;
  Json::Value root;
  int error = store_.Read(&root);
  if (error != 0 && error != ENODATA)
    return error;
  const Json::Value* key_value = FindKey(root, hive, key);
  if (!key_value)
    return ENOENT;
  const Json::Value& values = (*key_value)["values"];
  if (!values.isObject() || !values[FoldName(name)].isObject())
    return ENOENT;
  *value = values[FoldName(name)];
  return 0;
}

int RegistryStore::QueryString(const std::string& hive,
                               const std::string& key,
                               const std::string& name,
                               std::string* value) {
  Json::Value entry;
  int error = Query(hive, key, name, &entry);
  if (error != 0)
    return error;
  // A value of the other type gives EINVAL and leaves |value| as it was; a missing one has already
  // returned ENOENT.
  if (entry["type"] != "sz" || !entry["data"].isString())
    return EINVAL;
  *value = entry["data"].asString();
  return 0;
}

int RegistryStore::QueryDword(const std::string& hive,
                              const std::string& key,
                              const std::string& name,
                              uint32_t* value) {
  Json::Value entry;
  int error = Query(hive, key, name, &entry);
  if (error != 0)
    return error;
  // isUInt also checks the range: 4294967295 passes, while -1 and 4294967296 give EINVAL.
  if (entry["type"] != "dword" || !entry["data"].isUInt())
    return EINVAL;
  *value = entry["data"].asUInt();
  return 0;
}

int RegistryStore::Set(const std::string& hive,
                       const std::string& key,
                       const std::string& name,
                       const Json::Value& value) {
  if (Fold(key).empty())
    return EINVAL;
  return store_.Update([&](Json::Value& root) {
    Json::Value& key_value = MakeKey(root, hive, key);
    // The copy lets "name" be added to the const argument. The assignment below replaces an
    // earlier entry whole, type included, so a string can become a DWORD.
    Json::Value entry = value;
    entry["name"] = name;
    key_value["values"][FoldName(name)] = entry;
    return true;
  });
}

int RegistryStore::SetString(const std::string& hive,
                             const std::string& key,
                             const std::string& name,
                             const std::string& value) {
  Json::Value entry;
  entry["type"] = "sz";
  entry["data"] = value;
  return Set(hive, key, name, entry);
}

int RegistryStore::SetDword(const std::string& hive,
                            const std::string& key,
                            const std::string& name,
                            uint32_t value) {
  Json::Value entry;
  entry["type"] = "dword";
  entry["data"] = Json::UInt(value);
  return Set(hive, key, name, entry);
}

int RegistryStore::DeleteValue(const std::string& hive,
                               const std::string& key,
                               const std::string& name) {
  if (Fold(key).empty())
    return EINVAL;
  int error = store_.Update([&](Json::Value& root) {
    Json::Value& hive_value = root[Fold(hive)];
    if (!hive_value.isObject() || !hive_value[Fold(key)].isObject())
      return false;
    Json::Value& values = hive_value[Fold(key)]["values"];
    if (!values.isObject() || !values.isMember(FoldName(name)))
      return false;
    values.removeMember(FoldName(name));
    return true;
  });
  return error == ECANCELED ? ENOENT : error;
}

int RegistryStore::ListValues(const std::string& hive,
                              const std::string& key,
                              std::vector<std::pair<std::string, std::string>>* values) {
  if (Fold(key).empty())
    return EINVAL;
  Json::Value root;
  int error = store_.Read(&root);
  if (error != 0 && error != ENODATA)
    return error;
  const Json::Value* key_value = FindKey(root, hive, key);
  if (!key_value)
    return ENOENT;
  // Cleared only once the key is found, so the caller's list is unchanged on an error.
  values->clear();
  const Json::Value& entries = (*key_value)["values"];
  if (!entries.isObject())
    return 0;
  // Member names come sorted in their folded form, so "alpha" precedes "Beta" although 'B' is the
  // smaller byte.
  for (const std::string& folded : entries.getMemberNames()) {
    const Json::Value& entry = entries[folded];
    if (!entry.isObject() || !entry["name"].isString())
      continue;
    if (entry["type"] == "sz" && entry["data"].isString())
      values->emplace_back(entry["name"].asString(), entry["data"].asString());
    else if (entry["type"] == "dword" && entry["data"].isUInt())
      values->emplace_back(entry["name"].asString(), std::to_string(entry["data"].asUInt()));
  }
  return 0;
}

}  // namespace os
}  // namespace platform
