#ifndef SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_CHILD_PROCESS_WATCHER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_CHILD_PROCESS_WATCHER_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/util/repeating_timer.h"

namespace vorla_extension {

// The only state a watcher reports: the watched process has gone.
constexpr int kWatchStateProcessGone = 2;

// Polls one extension child and reports (watch id, 2, its pid) once when it
// has gone. The pid ties the report to the child it was about: a report that
// arrives after a newer child took over is not about that child.
// The child is our own, so it is checked with waitpid(WNOHANG), which also
// reaps it: a killed child would otherwise stay a zombie and look alive.
class VorlaExtensionChildProcessWatcher : public platform::cef::RefCounted {
 public:
  using WatchCallback =
      std::function<void(const std::string& watch_id, int watch_state, pid_t child_process)>;

  static constexpr int64_t kDefaultPeriodMs = 2000;

  // A |child_process| <= 0 is a child whose start failed: the watcher logs it
  // and never polls.
  VorlaExtensionChildProcessWatcher(const std::string& watch_id,
                                    int64_t period_ms,
                                    pid_t child_process,
                                    WatchCallback watch_callback);

  // Starts polling; nothing when already polling or without a process.
  // Answers whether the watcher polls now.
  bool Start();
  // One poll, on the timer's thread.
  void OnCrashMonitorTimer();
  // Stops polling and waits for the timer's thread; never from the callback.
  void Stop();

  bool IsPolling() const { return timer_.IsRunning(); }
  pid_t child_process() const { return child_process_.load(); }
  // How many polls have ended so far (a test waits for polls instead of time).
  int64_t poll_count() const { return poll_count_.load(); }
  const std::string& watch_id() const { return watch_id_; }

 protected:
  ~VorlaExtensionChildProcessWatcher() override;

 private:
  const std::string watch_id_;
  const int64_t period_ms_;
  util::RepeatingTimer timer_;
  // Set to 0 once reported, so that the watcher reports once.
  std::atomic<pid_t> child_process_;
  std::atomic<int64_t> poll_count_{0};
  const WatchCallback watch_callback_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_CHILD_PROCESS_WATCHER_H_
