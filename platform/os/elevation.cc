/*
 * Starts a program through an installed hook or, without one, through StartDetachedProcess, whose
 * error code becomes the outcome.
 */
#include "platform/os/elevation.h"

#include <mutex>

#include "platform/os/detached_process.h"

namespace platform {
namespace os {

namespace {

std::mutex& HookMutex() {
  // Allocated and not freed, so it stays usable while other static objects are destroyed.
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

ElevationHook& Hook() {
  static ElevationHook* hook = new ElevationHook();
  return *hook;
}

}  // namespace

ElevatedStart StartElevated(const std::vector<std::string>& argv) {
  ElevationHook hook;
  {
    // Copied under the lock but called outside it, so a hook may itself replace the hook without
    // deadlock.
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  if (hook)
    return hook(argv);
  ElevatedStart result;
  result.error = StartDetachedProcess(argv);
  result.outcome = result.error == 0 ? ElevatedStart::kStarted : ElevatedStart::kFailed;
  return result;
}

void SetElevationHookForTesting(ElevationHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

}  // namespace os
}  // namespace platform
