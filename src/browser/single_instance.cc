/*
 * Keeps one process-wide named lock: acquiring tries a local lock and stores it only on success,
 * so a failed attempt leaves the stored one untouched.
 */
#include "src/browser/single_instance.h"

#include <errno.h>

#include <memory>

#include "platform/os/named_lock.h"

namespace Corvane {

namespace {

std::unique_ptr<platform::os::NamedLock>& Lock() {
  // The holder is never deleted, so no static destructor drops the lock during exit.
  static std::unique_ptr<platform::os::NamedLock>* lock =
      new std::unique_ptr<platform::os::NamedLock>();
  return *lock;
}

}  // namespace

SingleInstanceResult AcquireSingleInstance(const std::string& share_memory) {
  if (share_memory.empty())
    return SingleInstanceResult::kNoName;
  // A repeated call succeeds without comparing names: holding "a", a request for "b" also returns
  // kHeld.
  if (Lock() && Lock()->is_held())
    return SingleInstanceResult::kHeld;
  std::unique_ptr<platform::os::NamedLock> lock;
  if (platform::os::NamedLock::Create(share_memory, &lock) != 0)
    return SingleInstanceResult::kFailed;
  int error = lock->TryLock();
  if (error == EWOULDBLOCK)
    return SingleInstanceResult::kAnotherInstance;
  if (error != 0)
    return SingleInstanceResult::kFailed;
  // Moving it out of the local keeps the lock object alive after return.
  Lock() = std::move(lock);
  return SingleInstanceResult::kHeld;
}

bool HoldsSingleInstance() {
  return Lock() && Lock()->is_held();
}

void ReleaseSingleInstance() {
  Lock().reset();
}

}  // namespace Corvane
