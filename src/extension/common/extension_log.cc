/*
 * Passes each line of a known severity to the observer, if set, then to the core logging if that
 * severity is on.
 */
#include "src/extension/common/extension_log.h"

#include <mutex>
#include <utility>

#include "src/logging/logging.h"

namespace Corvane {
namespace extension_log {
namespace {

std::mutex& ObserverLock() {
  static std::mutex lock;
  return lock;
}

Observer& CurrentObserver() {
  static Observer observer;
  return observer;
}

}  // namespace

void Write(int severity, const std::string& text, const char* file, int line) {
  if (severity < kDebug || severity > kCritical)
    return;
  // The observer is copied and called outside the lock, so it may itself write a line or replace
  // the observer without deadlock.
  Observer observer;
  {
    std::lock_guard<std::mutex> lock(ObserverLock());
    observer = CurrentObserver();
  }
  if (observer)
    observer(severity, text);
  if (logging::IsSeverityOn(severity))
    logging::LogMessage(file, line, severity).stream() << text;
}

void SetObserverForTesting(Observer observer) {
  std::lock_guard<std::mutex> lock(ObserverLock());
  CurrentObserver() = std::move(observer);
}

}  // namespace extension_log
}  // namespace Corvane
