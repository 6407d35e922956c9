#ifndef PLATFORM_OS_NAMED_LOCK_H_
#define PLATFORM_OS_NAMED_LOCK_H_

#include <memory>
#include <string>

namespace platform {
namespace os {

// A lock shared between processes by name, standing for a named Windows mutex:
// flock on the entry GetNamedObjectPath gives for the name. The kernel drops
// the lock when its holder closes it or dies, so a crashed holder never leaves
// the name locked. Not recursive: two NamedLock objects for one name exclude
// each other even within one process. Not thread-safe; use one per thread.
class NamedLock {
 public:
  // Opens (creating when missing) the lock file for |windows_name|, unlocked.
  // Returns 0 or an errno value.
  static int Create(const std::string& windows_name, std::unique_ptr<NamedLock>* lock);

  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Returns 0 when the lock is now held by this object (also when it already
  // was), EWOULDBLOCK when another holder has it, or an errno value.
  int TryLock();
  // Like TryLock, retrying until |timeout_ms| has passed; ETIMEDOUT then.
  int LockWithTimeout(int timeout_ms);
  void Unlock();

  bool is_held() const { return held_; }
  const std::string& path() const { return path_; }

 private:
  NamedLock(int fd, std::string path);

  int fd_;
  std::string path_;
  bool held_ = false;
};

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_NAMED_LOCK_H_
