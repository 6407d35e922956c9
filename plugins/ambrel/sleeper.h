// Waits of the download jobs. Tests inject a sleeper that records the asked
// waits and returns at once.
#ifndef PLUGINS_AMBREL_SLEEPER_H_
#define PLUGINS_AMBREL_SLEEPER_H_

#include <cstdint>
#include <functional>

namespace ambrel {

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

}  // namespace ambrel

#endif  // PLUGINS_AMBREL_SLEEPER_H_
