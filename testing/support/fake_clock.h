#ifndef TESTING_SUPPORT_FAKE_CLOCK_H_
#define TESTING_SUPPORT_FAKE_CLOCK_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/base/clock.h"

namespace zarn_testing {

// A clock that moves only when told to. SleepMs advances the clock instead of
// blocking, so code that waits seconds runs at once; WaitForSleepers lets a
// test see that a thread has reached its sleep.
class FakeClock : public platform::base::Clock {
 public:
  explicit FakeClock(int64_t start_ms = 1700000000000);

  int64_t NowMs() override;
  int64_t SteadyMs() override;
  void SleepMs(int64_t ms) override;

  void Advance(int64_t ms);
  void Set(int64_t now_ms);
  // Runs after every Advance and Set, outside the clock's lock, so that code
  // waiting for a time of this clock can be woken when it moves.
  void SetMovedHook(std::function<void()> hook);
  // Total of every SleepMs so far.
  int64_t slept_ms();
  int sleep_count();

 private:
  std::mutex mutex_;
  int64_t now_ms_;
  std::function<void()> moved_hook_;
  int64_t steady_ms_ = 0;
  int64_t slept_ms_ = 0;
  int sleep_count_ = 0;
};

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_FAKE_CLOCK_H_
