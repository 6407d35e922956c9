#include "plugins/orvath/position_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  // survives a kill of the process.
  const std::string temporary = path_ + ".new";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  const bool written = write(fd, text, static_cast<size_t>(length)) == length;
  close(fd);
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0)
    unlink(temporary.c_str());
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
  if (!path_.empty())
    unlink(path_.c_str());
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
