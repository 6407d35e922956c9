// Watches for changes of the system clock: a thread ("listentimer" + pid)
// waits on a timerfd armed with TFD_TIMER_CANCEL_ON_SET, which the kernel
// cancels whenever the wall clock is set. Each change runs |on_change|.
#ifndef SRC_REPORT_CLOCK_WATCHER_H_
#define SRC_REPORT_CLOCK_WATCHER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace report {

class ClockWatcher {
 public:
  ClockWatcher();
  ~ClockWatcher();  // Stop()
  ClockWatcher(const ClockWatcher&) = delete;
  ClockWatcher& operator=(const ClockWatcher&) = delete;

  // The watcher arms an absolute realtime timer at this time (seconds since 1970) only to be
  // told when the clock is set; it must lie beyond any date the client runs at, so not at
  // INT32_MAX, which passes in January 2038. The kernel clamps it to its own largest time.
  static constexpr int64_t kArmedUntilSeconds = int64_t{1} << 40;

  // false when already running or the kernel refuses the timer.
  bool Start(std::function<void()> on_change);
  void Stop();
  bool IsRunning() const;

 private:
  void Run(int timer_fd, int stop_fd, std::function<void()> on_change);

  mutable std::mutex mutex_;
  std::thread thread_;
  int stop_fd_ = -1;
};

}  // namespace report

#endif  // SRC_REPORT_CLOCK_WATCHER_H_
