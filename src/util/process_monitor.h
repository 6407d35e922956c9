// Samples the health of this process on a timer and, every 24 samples, sends
// them as one "process_monitor" event record: CPU use of the process and of
// the machine, private memory, used machine memory, the server-corrected time
// and the number of open handles.
#ifndef SRC_UTIL_PROCESS_MONITOR_H_
#define SRC_UTIL_PROCESS_MONITOR_H_

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/util/process_stats.h"

namespace util {

class RepeatingTimer;

class ProcessMonitor {
 public:
  static constexpr int kSamplesPerRecord = 24;

  struct Options {
    int64_t period_ms = 5000;
    // "process_type" of the record: the switch "type", or "browser".
    std::string process_type = "browser";
    // Sends the finished record (the report manager's ReportEvent).
    std::function<void(const std::string& event_name, const Json::Value& value)> report;
    // Server minus local milliseconds, without blocking.
    std::function<int64_t()> server_time_diff;
    // Local wall-clock milliseconds; null: the system clock.
    std::function<int64_t()> now_ms;
  };

  // The process-wide monitor, reporting through the process-wide report
  // manager with the period of the process settings.
  static ProcessMonitor* GetInstance();
  // The process-wide monitor when GetInstance has made it, else null.
  static ProcessMonitor* ExistingInstance();

  explicit ProcessMonitor(Options options);
  ~ProcessMonitor();  // Stop()
  ProcessMonitor(const ProcessMonitor&) = delete;
  ProcessMonitor& operator=(const ProcessMonitor&) = delete;

  // Starts sampling; nothing when already started.
  void Start();
  // Stops and joins the timer. Samples not yet sent are dropped, like those
  // of a process that ends between two records.
  void Stop();

  // One tick: a sample, and the record on every 24th.
  void OnTimer();
  // Appends one sample to each series.
  void Sample();

  // Number of samples held (for tests).
  size_t SampleCount() const;

 private:
  Json::Value BuildRecord();

  Options options_;
  std::mutex timer_mutex_;
  std::unique_ptr<RepeatingTimer> timer_;

  mutable std::mutex series_mutex_;
  int tick_counter_ = 0;
  CpuUsageMeter cpu_meter_;
  std::vector<int> process_cpu_;
  std::vector<int> system_cpu_;
  std::vector<int> process_memory_;
  std::vector<int> system_memory_;
  std::vector<uint64_t> ctime_;
  std::vector<int> handle_count_;
};

}  // namespace util

#endif  // SRC_UTIL_PROCESS_MONITOR_H_
