/*
 * Implements Clock with the standard library's clocks and thread sleep; a sleep of zero or less
 * returns at once.
 */
#include "platform/base/clock.h"

#include <chrono>
#include <thread>

namespace platform {
namespace base {
namespace {

class RealClock : public Clock {
 public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  int64_t SteadyMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepMs(int64_t ms) override {
    if (ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

Clock* SystemClock() {
  // Built on the first call, which C++ makes thread-safe; callers must not delete it.
  static RealClock clock;
  return &clock;
}

}  // namespace base
}  // namespace platform
