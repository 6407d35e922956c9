/*
 * Tests the /proc parsers on fixed texts, then the live readers on the running process. Fixtures
 * cover exact sums, malformed input and untouched outputs after a failure. Live figures vary from
 * run to run, so those tests check differences and ranges instead of fixed values.
 */
#include "src/util/process_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(ProcessStats, ProcessStatFixtures) {
  struct Case {
    const char* label;
    std::string text;
    bool ok;
    uint64_t ticks;
  } cases[] = {
      {"plain", "42 (zarnclient) S 1 42 42 0 -1 4194560 100 0 0 0 25 17 0 0 20 0 3", true, 42},
      // A command name with blanks and a ')' of its own.
      {"odd name", "7 (a b) c) R 1 7 7 0 -1 0 0 0 0 0 3 4 0 0 20 0 1", true, 7},
      {"cut short", "7 (x) R 1 7 7 0 -1 0 0 0 0 0 3", false, 0},
      {"not a number", "7 (x) R 1 7 7 0 -1 0 0 0 0 0 3a 4 0", false, 0},
      {"no name", "", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at 0, the value expected of the refused cases, so the second check also shows that a
    // failed parse writes nothing.
    uint64_t ticks = 0;
    EXPECT_EQ(c.ok, ParseProcessCpuTicks(c.text, &ticks)) << c.label;
    EXPECT_EQ(c.ticks, ticks) << c.label;
  }
}

TEST(ProcessStats, SystemStatCountsIowaitAsIdle) {
  SystemCpuTimes before;
  ASSERT_TRUE(ParseSystemCpuTimes("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8\n",
                                  &before));
  EXPECT_EQ(800u, before.idle);
  EXPECT_EQ(1000u, before.total);
  SystemCpuTimes after;
  // 100 busy, 100 idle and 200 waiting for I/O: 25 % busy, not 75 %.
  ASSERT_TRUE(ParseSystemCpuTimes("cpu  150 0 150 800 300 0 0 0 0 0\n", &after));
  EXPECT_EQ(25, SystemCpuPercent(before, after));
  // Identical readings have no elapsed total to divide by, and swapped ones would wrap the
  // unsigned differences; both must give 0.
  EXPECT_EQ(0, SystemCpuPercent(after, after));
  EXPECT_EQ(0, SystemCpuPercent(after, before));

  SystemCpuTimes untouched;
  // In order: no text, only a per-processor line, a letter among the numbers, and three of the
  // eight required values.
  for (const char* bad : {"", "cpu0 1 2 3 4 5 6 7 8\n", "cpu 1 2 x 4 5 6 7 8\n", "cpu 1 2 3\n"}) {
    EXPECT_FALSE(ParseSystemCpuTimes(bad, &untouched)) << bad;
    EXPECT_EQ(0u, untouched.total) << bad;
  }
}

TEST(ProcessStats, MemoryFixtures) {
  uint64_t kb = 0;
  EXPECT_TRUE(ParsePrivateMemoryKb(
      "55d0-7ffd ---p 00000000 00:00 0 [rollup]\nRss:  9000 kB\nPrivate_Clean:   1024 kB\n"
      "Private_Dirty:   3072 kB\nShared_Dirty: 5 kB\n",
      &kb));
  EXPECT_EQ(4096u, kb);
  // Both fields are required; one alone is refused, not reported as a partial sum.
  EXPECT_FALSE(ParsePrivateMemoryKb("Private_Clean: 1 kB\n", &kb));
  EXPECT_FALSE(ParsePrivateMemoryKb("Private_Clean: x kB\nPrivate_Dirty: 1 kB\n", &kb));

  uint64_t total = 0;
  uint64_t available = 0;
  EXPECT_TRUE(ParseMemInfo("MemTotal:  16384000 kB\nMemFree: 1 kB\nMemAvailable:  8192000 kB\n",
                           &total, &available));
  EXPECT_EQ(16384000u, total);
  EXPECT_EQ(8192000u, available);
  // Beyond missing lines, this covers more memory available than exists, which would wrap when
  // used memory is computed, and a minus sign, which the digit check refuses.
  for (const char* bad : {"", "MemTotal: 10 kB\n", "MemTotal: 10 kB\nMemAvailable: 20 kB\n",
                          "MemTotal: -1 kB\nMemAvailable: 0 kB\n"}) {
    EXPECT_FALSE(ParseMemInfo(bad, &total, &available)) << bad;
  }
}

TEST(ProcessStats, RoundsToThreeDecimals) {
  // 1.2345 becomes floor(1234.5 + 0.5) = 1235 thousandths, while 1.2344 becomes floor(1234.9) =
  // 1234.
  EXPECT_DOUBLE_EQ(1.235, RoundTo3Decimals(1.2345));
  EXPECT_DOUBLE_EQ(1.234, RoundTo3Decimals(1.2344));
  EXPECT_DOUBLE_EQ(0, RoundTo3Decimals(0.0004));
}

TEST(ProcessStats, LiveReadingsOfThisProcess) {
  // The test runner decides how many descriptors are already open, so only the change caused by
  // one more is checked.
  int before = GetProcessHandleCount();
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(before + 1, GetProcessHandleCount());
  close(fd);
  EXPECT_EQ(0, CountHandles("/nonexistent/fd"));

  EXPECT_GT(GetProcessMemoryMB(), 0);
  double total = 0;
  double used = 0;
  GetSystemMemoryMB(&total, &used);
  EXPECT_GT(total, 0);
  EXPECT_GT(used, 0);
  EXPECT_LE(used, total);
}

TEST(CpuUsageMeter, FirstSystemReadingIsZeroAndBusyThreadShows) {
  CpuUsageMeter meter;
  // These first calls return 0 and set the baselines that the later calls measure from.
  EXPECT_EQ(0, meter.GetSystemCpuUsage());
  EXPECT_EQ(0, meter.GetProcessCpuUsage());
  // Must stay below the 400 ms sleep; with the default of 1000 the next call would just return the
  // stored 0.
  meter.min_interval_ms = 200;

  std::atomic<bool> stop{false};
  std::thread burner([&] {
    // volatile keeps the compiler from removing the loop, which has to burn real CPU time.
    volatile uint64_t x = 0;
    while (!stop.load(std::memory_order_relaxed))
      x = x + 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  double usage = meter.GetProcessCpuUsage();
  // Within the minimum interval the previous result comes back (an interval
  // no pause of a loaded machine between the two calls can outlast).
  meter.min_interval_ms = 600000;
  EXPECT_EQ(usage, meter.GetProcessCpuUsage());
  stop = true;
  // Joined before the test ends, because destroying a std::thread that is still joinable
  // terminates the program.
  burner.join();
  EXPECT_GT(usage, 0);
  // One fully busy thread cannot exceed 100, as the use is divided by the number of processors.
  EXPECT_LE(usage, 100);
  double system = meter.GetSystemCpuUsage();
  EXPECT_GE(system, 0);
  EXPECT_LE(system, 100);
}

}  // namespace
}  // namespace util
