#include "src/util/repeating_timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
  EXPECT_FALSE(timer.IsRunning());  // Stop has joined the thread: no run can follow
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
  std::mutex lock;
  std::condition_variable changed;
  std::vector<steady_clock::time_point> starts;
  steady_clock::time_point overrun_end;
  timer.Start(10, [&] {
    const auto start = steady_clock::now();
    std::lock_guard<std::mutex> hold(lock);
    starts.push_back(start);
    if (starts.size() == 1) {
      std::this_thread::sleep_for(milliseconds(100));  // ten periods late
      overrun_end = steady_clock::now();
    }
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return starts.size() >= 4; }));
  }
  timer.Stop();
  // Without the guard the nine missed periods would run back to back right
  // after the overrun; with it the runs keep one period between them, however
  // late this machine wakes the timer.
  EXPECT_GE(starts[1] - overrun_end, milliseconds(10));
  EXPECT_GE(starts[2] - overrun_end, milliseconds(20));
  EXPECT_GE(starts[3] - overrun_end, milliseconds(30));
}

}  // namespace
}  // namespace util
