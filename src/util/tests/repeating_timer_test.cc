#include "src/util/repeating_timer.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace util {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(RepeatingTimer, FirstRunComesOnePeriodAfterStart) {
  RepeatingTimer timer;
  std::atomic<int> runs{0};
  std::atomic<int64_t> first_after_ms{-1};
  auto start = steady_clock::now();
  timer.Start(400, [&] {
    if (runs++ == 0)
      first_after_ms = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  });
  while (runs.load() < 2)
    std::this_thread::sleep_for(milliseconds(5));
  timer.Stop();
  EXPECT_GE(first_after_ms.load(), 400);
  // The first run is one period after Start, not two.
  EXPECT_LT(first_after_ms.load(), 800);
  int after_stop = runs.load();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(after_stop, runs.load());
}

TEST(RepeatingTimer, StoppedBeforeFirstRunNeverRuns) {
  std::atomic<int> runs{0};
  auto* timer = new RepeatingTimer;
  timer->Start(60000, [&] { ++runs; });
  EXPECT_TRUE(timer->IsRunning());
  auto start = steady_clock::now();
  timer->Stop();
  timer->Stop();  // second Stop returns at once
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  EXPECT_FALSE(timer->IsRunning());
  timer->Destroy();
  EXPECT_EQ(0, runs.load());
}

TEST(RepeatingTimer, OverrunDoesNotBurst) {
  RepeatingTimer timer;
  std::atomic<int> runs{0};
  timer.Start(10, [&] {
    if (++runs == 1)
      std::this_thread::sleep_for(milliseconds(100));  // ten periods late
  });
  std::this_thread::sleep_for(milliseconds(115));
  timer.Stop();
  // Without the guard the nine missed periods would run back to back.
  EXPECT_LE(runs.load(), 3);
}

}  // namespace
}  // namespace util
