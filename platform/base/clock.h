// Time sources that code which waits or stamps time takes by pointer, so tests
// can run seconds of behaviour in microseconds.
#ifndef PLATFORM_BASE_CLOCK_H_
#define PLATFORM_BASE_CLOCK_H_

#include <cstdint>

namespace platform {
namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, milliseconds since the Unix epoch.
  virtual int64_t NowMs() = 0;
  // Monotonic time in milliseconds from an arbitrary origin.
  virtual int64_t SteadyMs() = 0;
  // Blocks the caller for ms milliseconds (a fake clock advances instead).
  virtual void SleepMs(int64_t ms) = 0;
};

// The real clock; one process-wide instance.
Clock* SystemClock();

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_CLOCK_H_
