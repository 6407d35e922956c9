// The clock every wait and time stamp of the updater goes through, so that
// tests replace the 1-second pauses and the 3-second start-up wait.
#ifndef PC_UPDATE_EXE_UTIL_UPDATER_CLOCK_H_
#define PC_UPDATE_EXE_UTIL_UPDATER_CLOCK_H_

#include <cstdint>

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

// The process's clock: the system clock unless a test installed another.
platform::base::Clock* UpdaterClock();
// Null restores the system clock. Not thread-safe: tests set it before work.
void SetUpdaterClockForTesting(platform::base::Clock* clock);

void UpdaterSleepMs(int64_t ms);

#endif  // PC_UPDATE_EXE_UTIL_UPDATER_CLOCK_H_
