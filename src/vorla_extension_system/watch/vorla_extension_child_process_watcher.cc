#include "src/vorla_extension_system/watch/vorla_extension_child_process_watcher.h"

#include <errno.h>
#include <sys/wait.h>

#include "src/logging/logging.h"

namespace vorla_extension {

namespace {

// True while |pid| has not ended. A child that has ended is reaped here; one
// that is no longer our child (already reaped by a kill elsewhere) is gone.
bool ChildStillRuns(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

VorlaExtensionChildProcessWatcher::VorlaExtensionChildProcessWatcher(
    const std::string& watch_id,
    int64_t period_ms,
    pid_t child_process,
    WatchCallback watch_callback)
    : watch_id_(watch_id),
      period_ms_(period_ms > 0 ? period_ms : kDefaultPeriodMs),
      child_process_(child_process > 0 ? child_process : 0),
      watch_callback_(std::move(watch_callback)) {
  if (child_process_.load() == 0) {
    LOG(WARNING) << "[VorlaExtensionChildProcessWatcher::VorlaExtensionChildProcessWatcher]"
                 << " extension process handle is null " << watch_id_;
  }
}

VorlaExtensionChildProcessWatcher::~VorlaExtensionChildProcessWatcher() {
  Stop();
}

bool VorlaExtensionChildProcessWatcher::Start() {
  if (child_process_.load() == 0)
    return false;
  // RepeatingTimer::Start does nothing while running, so a FIN after a poll
  // that started at launch keeps the one timer.
  timer_.Start(period_ms_, [this]() { OnCrashMonitorTimer(); });
  return true;
}

void VorlaExtensionChildProcessWatcher::OnCrashMonitorTimer() {
  const pid_t pid = child_process_.load();
  if (pid == 0 || ChildStillRuns(pid)) {
    ++poll_count_;
    return;
  }
  LOG(WARNING) << "[VorlaExtensionChildProcessWatcher::OnCrashMonitorTimer]"
               << " extension process crash: " << watch_id_;
  pid_t expected = pid;
  if (child_process_.compare_exchange_strong(expected, 0) && watch_callback_)
    watch_callback_(watch_id_, kWatchStateProcessGone, pid);
  ++poll_count_;
}

void VorlaExtensionChildProcessWatcher::Stop() {
  timer_.Stop();
}

}  // namespace vorla_extension
