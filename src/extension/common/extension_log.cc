#include "src/extension/common/extension_log.h"

#include <cstdio>
#include <mutex>
#include <utility>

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

void Write(int severity, const std::string& text) {
  if (severity < kDebug || severity > kCritical)
    return;
  Observer observer;
  {
    std::lock_guard<std::mutex> lock(ObserverLock());
    observer = CurrentObserver();
  }
  if (observer)
    observer(severity, text);
  static const char* const kNames[] = {"debug", "info", "warning", "error", "critical"};
  std::fprintf(stderr, "[%s] %s\n", kNames[severity], text.c_str());
}

void SetObserverForTesting(Observer observer) {
  std::lock_guard<std::mutex> lock(ObserverLock());
  CurrentObserver() = std::move(observer);
}

}  // namespace extension_log
}  // namespace Corvane
