// A wait that a stop cuts short: retry back-offs and pauses of worker threads
// take one by pointer. Tests inject a sleeper that records the asked waits and
// returns at once.
#ifndef PLATFORM_BASE_SLEEPER_H_
#define PLATFORM_BASE_SLEEPER_H_

#include <cstdint>
#include <functional>

namespace platform {
namespace base {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits ms milliseconds, or less once |cancelled| answers true.
  virtual void Sleep(int64_t ms, const std::function<bool()>& cancelled) = 0;
};

// Sleeps in short slices so that a cancel or shut-down is seen within 50 ms.
class RealSleeper : public Sleeper {
 public:
  void Sleep(int64_t ms, const std::function<bool()>& cancelled) override;
};

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_SLEEPER_H_
