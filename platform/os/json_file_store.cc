#include "platform/os/json_file_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace platform {
namespace os {
namespace {

// An flock on a companion file: the document itself is replaced by rename,
// so a lock on it would be lost with the old inode.
class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

JsonFileStore::JsonFileStore(std::string path) : path_(std::move(path)) {}

int JsonFileStore::ReadUnlocked(Json::Value* root) {
  *root = Json::Value(Json::objectValue);
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    struct stat info {};
    return stat(path_.c_str(), &info) == 0 ? EACCES : 0;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (reader->parse(body.data(), body.data() + body.size(), &parsed, &errors) &&
      parsed.isObject()) {
    *root = parsed;
    return 0;
  }
  damaged_copy_ = path_ + ".damaged." + std::to_string(NowMs());
  if (std::rename(path_.c_str(), damaged_copy_.c_str()) != 0)
    return errno;
  return ENODATA;
}

int JsonFileStore::Read(Json::Value* root) {
  FileLock lock(path_);
  if (!lock.ok())
    return errno;
  return ReadUnlocked(root);
}

int JsonFileStore::Update(const std::function<bool(Json::Value& root)>& change) {
  FileLock lock(path_);
  if (!lock.ok())
    return errno;
  Json::Value root;
  int error = ReadUnlocked(&root);
  if (error != 0 && error != ENODATA)
    return error;
  if (!change(root))
    return ECANCELED;

  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  std::string text = Json::writeString(writer, root) + "\n";
  std::string temporary = path_ + ".tmp." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return errno;
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error = errno ? errno : EIO;
      close(fd);
      unlink(temporary.c_str());
      return error;
    }
    written += static_cast<size_t>(n);
  }
  int sync_error = fsync(fd) == 0 ? 0 : errno;
  int close_error = close(fd) == 0 ? 0 : errno;
  if (sync_error != 0 || close_error != 0) {
    unlink(temporary.c_str());
    return sync_error ? sync_error : close_error;
  }
  if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
    error = errno;
    unlink(temporary.c_str());
    return error;
  }
  return 0;
}

}  // namespace os
}  // namespace platform
