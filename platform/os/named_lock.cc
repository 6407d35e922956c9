#include "platform/os/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/os/folders.h"

namespace platform {
namespace os {

int NamedLock::Create(const std::string& windows_name, std::unique_ptr<NamedLock>* lock) {
  if (lock == nullptr)
    return EINVAL;
  std::string path = GetNamedObjectPath(windows_name);
  if (path.empty())
    return windows_name.empty() ? EINVAL : EACCES;
  // CLOEXEC matters: a child that inherited the descriptor would keep the lock
  // alive after we die. NOFOLLOW: the entry is ours, never a link.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return errno;
  lock->reset(new NamedLock(fd, std::move(path)));
  return 0;
}

NamedLock::NamedLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

NamedLock::~NamedLock() {
  // Closing the only descriptor of the open file releases the lock. The file
  // stays: removing it would let a later locker lock a different inode than a
  // process that opened the old one.
  close(fd_);
}

int NamedLock::TryLock() {
  if (held_)
    return 0;
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return 0;
    }
    if (errno != EINTR)
      return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
}

int NamedLock::LockWithTimeout(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int pause_ms = 1;
  for (;;) {
    int error = TryLock();
    if (error != EWOULDBLOCK)
      return error;
    if (std::chrono::steady_clock::now() >= deadline)
      return ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    if (pause_ms < 10)
      pause_ms *= 2;
  }
}

void NamedLock::Unlock() {
  if (!held_)
    return;
  flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace os
}  // namespace platform
