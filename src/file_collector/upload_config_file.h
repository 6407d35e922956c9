// upload_config.json, which the client, its plug-ins and the uploader all
// touch: every reader and writer holds an flock on the sibling file
// "upload_config.json.lock", and writers replace the file by renaming a
// finished temporary file, so nobody loses another's entries or reads a torn
// file.
#ifndef SRC_FILE_COLLECTOR_UPLOAD_CONFIG_FILE_H_
#define SRC_FILE_COLLECTOR_UPLOAD_CONFIG_FILE_H_

#include <json/value.h>

#include <functional>
#include <string>

namespace file_collector {

enum UpdateResult {
  kUpdated = 0,
  kUnchanged = 1,      // the modifier asked to keep the file as it is
  kUnreadable = 2,     // the file is missing or does not parse: left untouched
  kLockFailed = 3,
  kWriteFailed = 4,
};

// Under the lock: reads the file (an object; a missing or broken file gives
// kUnreadable unless |replace_whole|, where the modifier starts from an empty
// object), lets |modify| change it (false: keep the file), then writes it
// indented through a temporary file and a rename.
int UpdateUploadConfig(const std::string& path, bool replace_whole,
                       const std::function<bool(Json::Value* config)>& modify);

// Reads the file under the same lock; false when missing or not an object.
bool ReadUploadConfig(const std::string& path, Json::Value* config);

}  // namespace file_collector

#endif  // SRC_FILE_COLLECTOR_UPLOAD_CONFIG_FILE_H_
