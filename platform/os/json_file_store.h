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
  struct Options {
    // A file that is not a JSON object is moved aside and reads as an empty
    // object; false leaves it as it is, and Read and Update fail with ENODATA.
    bool move_damaged_aside = true;
    // A missing file reads as an empty object; false fails with ENOENT.
    bool missing_reads_empty = true;
    // Indentation of the written document.
    std::string indentation = "  ";
  };

  explicit JsonFileStore(std::string path);
  JsonFileStore(std::string path, Options options);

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

  // Under the store's lock, replaces the whole document with what |build|
  // makes of an empty object, without reading the old one. Same answers as
  // Update.
  int Replace(const std::function<bool(Json::Value& root)>& build);

  // Where the last damaged file was moved; empty when none was found.
  const std::string& damaged_copy() const { return damaged_copy_; }
  const std::string& path() const { return path_; }

 private:
  int ReadUnlocked(Json::Value* root);
  int WriteUnlocked(const Json::Value& root);

  std::string path_;
  Options options_;
  std::string damaged_copy_;
};

// The lock call every store makes (flock by default), replaceable by tests to show that a
// lock that cannot be taken fails the read or write instead of letting it run unlocked.
using FileLockFunction = int (*)(int fd, int operation);
void SetFileLockFunctionForTesting(FileLockFunction function);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_JSON_FILE_STORE_H_
