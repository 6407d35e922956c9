// Runs a task periodically on a thread of its own: the first run one period
// after Start, then one every period. A run that overruns its period is not
// followed by a burst of catch-up runs.
#ifndef SRC_UTIL_REPEATING_TIMER_H_
#define SRC_UTIL_REPEATING_TIMER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace util {

class RepeatingTimer {
 public:
  RepeatingTimer();
  ~RepeatingTimer();  // Stop()
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // Starts the thread; nothing when already running or the period is not positive.
  void Start(int64_t period_ms, std::function<void()> task);
  // Ends the wait, joins the thread; nothing when already stopped. Must not be
  // called from the task itself.
  void Stop();
  // Stop, then delete this timer (made with new).
  void Destroy();
  bool IsRunning() const { return !stopped_.load(); }

 private:
  void Run(std::chrono::milliseconds period, std::function<void()> task);

  std::atomic<bool> stopped_{true};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace util

#endif  // SRC_UTIL_REPEATING_TIMER_H_
