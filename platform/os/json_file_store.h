// One JSON document in a file that several processes read and change. Every
// change is a locked read-modify-write that replaces the file atomically, so
// concurrent writers lose nothing and a reader never sees half a file.
#ifndef PLATFORM_OS_JSON_FILE_STORE_H_
#define PLATFORM_OS_JSON_FILE_STORE_H_

#include <json/value.h>

#include <functional>
#include <string>

namespace platform {
namespace os {

class JsonFileStore {
 public:
  explicit JsonFileStore(std::string path);

  // Reads the document. A missing file reads as an empty object (0). A file
  // that is not a JSON object is moved aside (see damaged_copy()) and reads as
  // an empty object with the result ENODATA. Other errors are errno values.
  int Read(Json::Value* root);

  // Under the store's lock: reads the document as Read does, lets |change|
  // edit it, and when |change| answers true writes it to a temporary file and
  // renames it over the old one. Returns 0, ECANCELED when |change| answered
  // false, or an errno value. A damaged file is moved aside first, never
  // silently overwritten.
  int Update(const std::function<bool(Json::Value& root)>& change);

  // Where the last damaged file was moved; empty when none was found.
  const std::string& damaged_copy() const { return damaged_copy_; }
  const std::string& path() const { return path_; }

 private:
  int ReadUnlocked(Json::Value* root);

  std::string path_;
  std::string damaged_copy_;
};

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_JSON_FILE_STORE_H_
