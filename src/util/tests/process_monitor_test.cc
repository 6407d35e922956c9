/*
 * Checks the batching of ProcessMonitor with a captured report callback and fixed clocks. One test
 * lets a fast real timer fill two records and inspects them; the other stops the timer and ticks
 * by hand. Records arrive on whichever thread ticks, so the fixture guards them with a mutex and
 * signals each arrival.
 */
#include "src/util/process_monitor.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace util {
namespace {


class ProcessMonitorTest : public ::testing::Test {
 protected:
  ProcessMonitor::Options MakeOptions(int64_t period_ms) {
    ProcessMonitor::Options options;
    options.period_ms = period_ms;
    options.process_type = "vorla-extension";
    options.report = [this](const std::string& name, const Json::Value& value) {
      std::lock_guard<std::mutex> lock(mutex_);
      names_.push_back(name);
      records_.push_back(value);
      changed_.notify_all();
    };
    options.server_time_diff = [] { return int64_t{123000}; };
    // Both clocks are constant, so the expected time is exact: 1700000000000 + 123000 ms is
    // 1700000123 s.
    options.now_ms = [] { return int64_t{1700000000000}; };
    return options;
  }

  bool WaitForRecords(size_t count) {
    // Gives up after 10 seconds, so a monitor that never reports fails the test instead of hanging
    // it.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return records_.size() >= count; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
  std::vector<Json::Value> records_;
};

TEST_F(ProcessMonitorTest, EveryTwentyFourthTickSendsOneRecord) {
  ProcessMonitor monitor(MakeOptions(5));
  monitor.Start();
  monitor.Start();  // a second start adds no timer
  // Two records need 48 ticks, about 240 ms at this period.
  ASSERT_TRUE(WaitForRecords(2));
  monitor.Stop();
  monitor.Stop();

  std::lock_guard<std::mutex> lock(mutex_);
  // At least two, not exactly two: the timer may complete another record before Stop takes effect.
  ASSERT_GE(records_.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Json::Value& record = records_[i];
    EXPECT_EQ("process_monitor", names_[i]);
    EXPECT_EQ("vorla-extension", record["process_type"].asString());
    EXPECT_EQ(std::to_string(getpid()), record["process_id"].asString());
    // The second record starts from empty series again.
    for (const char* key : {"process_cpu_use", "system_cpu_use", "process_memory_use",
                            "system_memory_use", "ctime", "process_gdi_count"}) {
      ASSERT_TRUE(record[key].isArray()) << key;
      EXPECT_EQ(24u, record[key].size()) << key;
    }
    // Server-corrected seconds.
    EXPECT_EQ(1700000123u, record["ctime"][0].asUInt64());
    EXPECT_GT(record["process_gdi_count"][0].asInt(), 0);
    EXPECT_GT(record["system_memory_total"].asInt(), 0);
  }
}

TEST_F(ProcessMonitorTest, StoppedMonitorSendsNothing) {
  // The long period keeps the timer from adding a sample of its own before Stop, so the count
  // below comes from the manual ticks alone.
  ProcessMonitor monitor(MakeOptions(5000));
  monitor.Start();
  monitor.Stop();
  // Stops one tick short of a full record: 23 samples stay held and nothing is reported.
  for (int i = 0; i < ProcessMonitor::kSamplesPerRecord - 1; ++i)
    monitor.OnTimer();
  // A record is sent from the tick that completes it, on the ticking thread.
  EXPECT_EQ(23u, monitor.SampleCount());
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_TRUE(records_.empty());
}

}  // namespace
}  // namespace util
