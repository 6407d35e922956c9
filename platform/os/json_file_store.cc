/*
 * Keeps one JSON object in a file that several processes may change. Read, Update and Replace each
 * hold an flock on the companion ".lock" file for their whole run and do the work through
 * ReadUnlocked and WriteUnlocked, which rely on that lock being held. The callbacks run under it
 * too, so one that calls a store on the same path would wait for itself forever.
 */
#include "platform/os/json_file_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/atomic_file.h"

namespace platform {
namespace os {
namespace {

// An flock on a companion file: the document itself is replaced by rename,
// so a lock on it would be lost with the old inode.
std::atomic<FileLockFunction> g_lock_function{&flock};

class FileLock {
 public:
  // Creates the lock file when needed and leaves it there afterwards. A symbolic link in its place
  // is refused. Callers must check ok() before touching the document.
  explicit FileLock(const std::string& path)
      : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    const FileLockFunction lock = g_lock_function.load();
    int result = 0;
    while ((result = lock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // Any other failure leaves the file unlocked: the caller must not go on.
    if (result != 0)
      error_ = errno != 0 ? errno : ENOLCK;
  }
  // Closing the descriptor also releases the lock.
  ~FileLock() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool ok() const { return error_ == 0; }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void SetFileLockFunctionForTesting(FileLockFunction function) {
  // A null function restores flock.
  g_lock_function = function ? function : &flock;
}

JsonFileStore::JsonFileStore(std::string path) : path_(std::move(path)) {}

JsonFileStore::JsonFileStore(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {}

int JsonFileStore::ReadUnlocked(Json::Value* root) {
  *root = Json::Value(Json::objectValue);
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // The file is there but cannot be opened. Reporting it as missing would let Update start from
    // an empty object and replace it.
    struct stat info {};
    if (stat(path_.c_str(), &info) == 0)
      return EACCES;
    return options_.missing_reads_empty ? 0 : ENOENT;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  Json::Value parsed;
  // Deep nesting counts as damage too: the guarded parse never throws.
  if (platform::base::ParseJsonObject(body, &parsed)) {
    *root = std::move(parsed);
    return 0;
  }
  if (!options_.move_damaged_aside)
    return ENODATA;
  damaged_copy_ = path_ + ".damaged." + std::to_string(NowMs());
  // Set aside, never over another copy set aside in the same millisecond.
  if (const int error = platform::base::MoveWithoutReplacing(path_, damaged_copy_))
    return error;
  return ENODATA;
}

int JsonFileStore::Read(Json::Value* root) {
  FileLock lock(path_);
  if (!lock.ok())
    return lock.error();
  return ReadUnlocked(root);
}

int JsonFileStore::Update(const std::function<bool(Json::Value& root)>& change) {
  FileLock lock(path_);
  if (!lock.ok())
    return lock.error();
  Json::Value root;
  int error = ReadUnlocked(&root);
  // Without moving aside, the damaged file is still in place and a write would destroy it. With
  // it, ENODATA means the file is already set aside and |root| is empty, so the change goes on
  // from there.
  if (error == ENODATA && !options_.move_damaged_aside)
    return error;
  if (error != 0 && error != ENODATA)
    return error;
  // Nothing is written, but a damaged file found above has been moved by now.
  if (!change(root))
    return ECANCELED;
  return WriteUnlocked(root);
}

int JsonFileStore::Replace(const std::function<bool(Json::Value& root)>& build) {
  FileLock lock(path_);
  if (!lock.ok())
    return lock.error();
  // As the old document is not read, a damaged one is replaced without a copy being set aside.
  Json::Value root(Json::objectValue);
  if (!build(root))
    return ECANCELED;
  return WriteUnlocked(root);
}

int JsonFileStore::WriteUnlocked(const Json::Value& root) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = options_.indentation;
  return WriteFileAtomically(path_, Json::writeString(writer, root) + "\n");
}

}  // namespace os
}  // namespace platform
