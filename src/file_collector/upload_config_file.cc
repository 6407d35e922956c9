/*
 * Serialises access to the config with a lock held for the length of a public call. An update
 * loads or starts an object, runs the caller's modifier and replaces the file; a read shares the
 * locking and loading. The modifier runs with the lock held, so it must not call back into either
 * function for the same path: flock treats the second open as another holder and would block.
 */
#include "src/file_collector/upload_config_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace file_collector {

namespace {

// The lock sits on a separate file because the rename gives the config a new inode, and a lock on
// the old one would not stop a process that opens the new one.
class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0)
      close(fd_);  // releases the flock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool ReadObject(const std::string& path, Json::Value* config) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), config, &errors) &&
         config->isObject();
}

bool WriteAtomically(const std::string& path, const Json::Value& config) {
  std::string temp = path + ".tmp." + std::to_string(getpid());
  {
    // The inner scope closes the stream before the rename. The temporary file shares the target's
    // folder, as rename cannot cross file systems.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << config.toStyledString();
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int UpdateUploadConfig(const std::string& path, bool replace_whole,
                       const std::function<bool(Json::Value* config)>& modify) {
  FileLock lock(path);
  if (!lock.held())
    return kLockFailed;
  Json::Value config(Json::objectValue);
  if (!replace_whole && !ReadObject(path, &config))
    return kUnreadable;
  if (replace_whole)
    config = Json::Value(Json::objectValue);
  if (!modify(&config))
    return kUnchanged;
  return WriteAtomically(path, config) ? kUpdated : kWriteFailed;
}

bool ReadUploadConfig(const std::string& path, Json::Value* config) {
  FileLock lock(path);
  return lock.held() && ReadObject(path, config);
}

}  // namespace file_collector
