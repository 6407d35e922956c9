#include "platform/os/named_marker.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/os/folders.h"

namespace platform {
namespace os {

namespace {

// IsHeld takes the exclusive lock for an instant; a Hold that meets it waits
// this long for it to pass.
constexpr int kHoldWaitMs = 2000;

int FlockRetryingInterrupts(int fd, int operation) {
  for (;;) {
    if (flock(fd, operation) == 0)
      return 0;
    if (errno != EINTR)
      return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
}

}  // namespace

int NamedMarker::Hold(const std::string& name, std::unique_ptr<NamedMarker>* marker) {
  if (marker == nullptr || name.empty())
    return EINVAL;
  std::string path = GetNamedObjectPath(name);
  if (path.empty())
    return EACCES;
  // CLOEXEC: a child that inherited the descriptor would keep the marker alive
  // after the holder died.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return errno;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldWaitMs);
  for (;;) {
    int error = FlockRetryingInterrupts(fd, LOCK_SH | LOCK_NB);
    if (error == 0)
      break;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return error == EWOULDBLOCK ? ETIMEDOUT : error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  marker->reset(new NamedMarker(fd));
  return 0;
}

bool NamedMarker::IsHeld(const std::string& name) {
  if (name.empty())
    return false;
  std::string path = GetNamedObjectPath(name);
  if (path.empty())
    return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;  // never held since the runtime folder was made
  bool held = FlockRetryingInterrupts(fd, LOCK_EX | LOCK_NB) == EWOULDBLOCK;
  close(fd);  // releases the probe's lock when it got one
  return held;
}

NamedMarker::NamedMarker(int fd) : fd_(fd) {}

NamedMarker::~NamedMarker() {
  // The entry stays, as a NamedLock's does: removing it could split holders
  // and testers across two inodes.
  close(fd_);
}

}  // namespace os
}  // namespace platform
