#ifndef TESTING_SUPPORT_FAKE_CLOCK_H_
#define TESTING_SUPPORT_FAKE_CLOCK_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/base/clock.h"

namespace testing {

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
  // Total of every SleepMs so far.
  int64_t slept_ms();
  int sleep_count();

 private:
  std::mutex mutex_;
  int64_t now_ms_;
  int64_t steady_ms_ = 0;
  int64_t slept_ms_ = 0;
  int sleep_count_ = 0;
};

}  // namespace testing

#endif  // TESTING_SUPPORT_FAKE_CLOCK_H_
