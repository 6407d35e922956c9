// A per-user stand-in for the Windows registry: hives of keys holding string
// and DWORD values, kept in one JSON file in the user's configuration folder.
// Key paths and value names are matched without regard to case, as Windows
// does; the spelling of the first writer is kept.
#ifndef PLATFORM_OS_REGISTRY_STORE_H_
#define PLATFORM_OS_REGISTRY_STORE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/json_file_store.h"

namespace platform {
namespace os {

class RegistryStore {
 public:
  // The store in GetUserConfigFolder()/registry.json.
  RegistryStore();
  explicit RegistryStore(std::string path);

  // Results are 0, ENOENT (key or value missing), EINVAL (a value of the other
  // type, or an empty key path), or an errno value of the file.
  int KeyExists(const std::string& hive, const std::string& key);
  int CreateKey(const std::string& hive, const std::string& key);
  int DeleteKey(const std::string& hive, const std::string& key);
  int QueryString(const std::string& hive,
                  const std::string& key,
                  const std::string& name,
                  std::string* value);
  int QueryDword(const std::string& hive,
                 const std::string& key,
                 const std::string& name,
                 uint32_t* value);
  // Set* create the key when it is missing.
  int SetString(const std::string& hive,
                const std::string& key,
                const std::string& name,
                const std::string& value);
  int SetDword(const std::string& hive,
               const std::string& key,
               const std::string& name,
               uint32_t value);
  int DeleteValue(const std::string& hive, const std::string& key, const std::string& name);
  // Every value of a key as (name as first written, text): strings as they
  // are, DWORDs in decimal, in name order. ENOENT when the key has no entry.
  int ListValues(const std::string& hive,
                 const std::string& key,
                 std::vector<std::pair<std::string, std::string>>* values);

  const std::string& damaged_copy() const { return store_.damaged_copy(); }

 private:
  int Query(const std::string& hive,
            const std::string& key,
            const std::string& name,
            Json::Value* value);
  int Set(const std::string& hive,
          const std::string& key,
          const std::string& name,
          const Json::Value& value);

  JsonFileStore store_;
};

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_REGISTRY_STORE_H_
