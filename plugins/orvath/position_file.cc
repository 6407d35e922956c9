#include "plugins/orvath/position_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/whole_file.h"

namespace {

// The name a new number is written under before it takes the file's.
constexpr char kRewriteSuffix[] = ".new";

}  // namespace

PositionFile::~PositionFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0)
    close(fd_);
}

bool PositionFile::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0)
    return true;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0)
    return false;
  path_ = path;
  return true;
}

bool PositionFile::is_open() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

void PositionFile::Write(double value) {
  char text[64];
  const int length = std::snprintf(text, sizeof(text), "%f", value);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(text))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0)
    return;
  // A new file renamed over the old one: a reader, and a process killed at
  // any moment, see the old number or the new one whole, never digits of a
  // longer earlier number. The rename hands the data to the kernel, so it
  // survives a kill of the process; a killed write's file is taken over by
  // the next one.
  platform::base::WholeFileWriter writer(path_, kRewriteSuffix);
  writer.SetMode(0600);
  if (writer.Open() != platform::base::kWholeFileOk)
    return;
  writer.Write(text, static_cast<size_t>(length));
  platform::base::WholeFileCheck check;
  check.sync = false;
  writer.Commit(check);
}

void PositionFile::Flush() {
  // Nothing is buffered in the process: every write reached the kernel.
}

void PositionFile::CloseAndDelete() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!path_.empty()) {
    unlink(path_.c_str());
    // No write runs now (the lock is held): a file a killed one left is no one's.
    unlink(platform::base::FixedTemporaryPath(path_, kRewriteSuffix).c_str());
  }
  path_.clear();
}

double PositionFile::Read(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return -1;
  char text[128] = {0};
  const ssize_t length = read(fd, text, 127);
  close(fd);
  if (length <= 4)
    return -1;
  text[length] = '\0';
  // "%f" always writes six decimals: a number is read up to them, so that
  // stale digits left behind a shorter number (a kill between the write and
  // the truncation) are never taken as part of it.
  char* dot = std::strchr(text, '.');
  if (dot && std::strlen(dot) > 7)
    dot[7] = '\0';
  return std::strtod(text, nullptr);
}
