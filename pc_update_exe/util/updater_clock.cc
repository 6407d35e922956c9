/*
 * Routes time through one replaceable clock pointer, where null means the system clock.
 */
#include "pc_update_exe/util/updater_clock.h"

#include "platform/base/clock.h"

namespace {
platform::base::Clock* g_clock = nullptr;
}

platform::base::Clock* UpdaterClock() {
  return g_clock ? g_clock : platform::base::SystemClock();
}

void SetUpdaterClockForTesting(platform::base::Clock* clock) {
  g_clock = clock;
}

// A zero or negative pause returns at once.
void UpdaterSleepMs(int64_t ms) {
  if (ms > 0)
    UpdaterClock()->SleepMs(ms);
}
