// One-shot delayed callbacks on a thread of their own. The engine owns one,
// shared by its send queue and its message synchronizers. Times are
// chat-clock milliseconds (GetCurrentTimeMs).
#ifndef QUILLET_JWTIMER_H_
#define QUILLET_JWTIMER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace jw_chat {

// The next timer id of the process: 0, 1, 2, ... across every timer.
int64_t GenTimerId();

class JWTimer {
 public:
  using Callback = std::function<void(const int64_t& timerId)>;

  struct JWTimerItem {
    int64_t fireTime = 0;
    int64_t id = 0;
    Callback callback;
  };

  // A stopped timer.
  JWTimer();
  // Stops the timer (see Stop) before its parts go.
  virtual ~JWTimer();

  JWTimer(const JWTimer&) = delete;
  JWTimer& operator=(const JWTimer&) = delete;

  // Starts the thread unless it runs. 0.
  int Start();
  // Drops every scheduled item and ends the thread, joining it unless called
  // on the timer thread itself (a callback), which only clears and flags. 0.
  int Stop();
  // Schedules `callback` to run once after `delayMs` (a negative delay counts
  // as 0) and returns its id. Never waits for Start or Stop.
  int64_t Add(int64_t delayMs, Callback callback);

  // The number of scheduled items.
  size_t PendingCount();
  // True while a thread of the timer exists (started and not yet joined).
  bool HasThread();
  // How often the thread has woken to look at its table.
  uint64_t WakeUpCount() const { return wakeUps_.load(); }

 private:
  void Run();
  // With lock_ held: erases the item from both tables; an item no longer
  // present is ignored.
  void Remove(const std::shared_ptr<JWTimerItem>& item);
  bool OnTimerThread();

  // Serialises Start and Stop: a thread is never started while another call
  // joins the previous one.
  std::mutex lifeLock_;
  std::thread thread_;

  std::mutex lock_;  // guards everything below
  std::condition_variable condition_;
  std::multimap<int64_t, std::shared_ptr<JWTimerItem>> dueTable_;
  std::map<int64_t, std::shared_ptr<JWTimerItem>> idTable_;
  bool stop_ = true;
  std::thread::id timerThreadId_;

  int64_t clockWaiter_ = -1;
  std::atomic<uint64_t> wakeUps_{0};
};

}  // namespace jw_chat

#endif  // QUILLET_JWTIMER_H_
