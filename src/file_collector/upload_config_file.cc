#include "src/file_collector/upload_config_file.h"

#include <errno.h>

#include "platform/os/json_file_store.h"

namespace file_collector {

namespace {

// upload_config.json is shared with the uploader and the plug-ins: a file
// that is missing or broken is left exactly as it is, never replaced by a
// partial one.
platform::os::JsonFileStore MakeStore(const std::string& path) {
  platform::os::JsonFileStore::Options options;
  options.move_damaged_aside = false;
  options.missing_reads_empty = false;
  return platform::os::JsonFileStore(path, options);
}

int ToUpdateResult(int error) {
  switch (error) {
    case 0:
      return kUpdated;
    case ECANCELED:
      return kUnchanged;
    case ENOENT:
    case ENODATA:
    case EACCES:
      return kUnreadable;
    default:
      return kWriteFailed;
  }
}

}  // namespace

int UpdateUploadConfig(const std::string& path, bool replace_whole,
                       const std::function<bool(Json::Value* config)>& modify) {
  platform::os::JsonFileStore store = MakeStore(path);
  auto change = [&modify](Json::Value& config) { return modify(&config); };
  return ToUpdateResult(replace_whole ? store.Replace(change) : store.Update(change));
}

bool ReadUploadConfig(const std::string& path, Json::Value* config) {
  Json::Value read;
  if (MakeStore(path).Read(&read) != 0)
    return false;
  *config = read;
  return true;
}

}  // namespace file_collector
