/*
 * Runs a task on its own thread, which waits on a condition variable until the next due time or a
 * stop. Start and Stop change the flag under the mutex that the wait uses, so a stop cannot slip
 * in unnoticed between check and sleep.
 */
#include "src/util/repeating_timer.h"

namespace util {

RepeatingTimer::RepeatingTimer() = default;

RepeatingTimer::~RepeatingTimer() {
  Stop();
}

void RepeatingTimer::Start(int64_t period_ms, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopped_.load() || period_ms <= 0 || !task || thread_.joinable())
    return;
  stopped_ = false;
  thread_ = std::thread(&RepeatingTimer::Run, this, std::chrono::milliseconds(period_ms),
                        std::move(task));
}

void RepeatingTimer::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.load() && !thread_.joinable())
      return;
    stopped_ = true;
    // Taken out under the lock but joined after it: Run needs the mutex to leave its wait, so
    // joining while holding it would deadlock.
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable())
    thread.join();
}

void RepeatingTimer::Destroy() {
  Stop();
  delete this;
}

void RepeatingTimer::Run(std::chrono::milliseconds period, std::function<void()> task) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point due = Clock::now() + period;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_until(lock, due, [this] { return stopped_.load(); }))
        return;
    }
    task();
    due += period;
    Clock::time_point now = Clock::now();
    if (due <= now)
      due = now + period;  // the task overran: no burst of missed runs
  }
}

}  // namespace util
