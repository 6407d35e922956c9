// The system sampler: a thread of its own that, once a page starts it, takes
// a CPU and memory sample at once and every period and sends it as the event
// "sysBaseInformation"; and the process-wide cache of machine figures that
// "GetCurCpuMemInfo" refreshes and the data reports read.
#ifndef PLUGINS_FENNICK_MANAGER_H_
#define PLUGINS_FENNICK_MANAGER_H_

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "plugins/fennick/sys_probes.h"
#include "zarn/extension/extension_api_delegate.h"

class ExtensionContext;

namespace fennick {

struct SampleCacheValues {
  int32_t cpu_rate = 0;
  uint32_t mem_rate = 0;
  float app_cpu_rate = 0;
  float app_mem_used = 0;
  float mem_total = 0;
  float mem_used = 0;
  float mem_free = 0;
  float disk_total = 0;
  float disk_used = 0;
  std::string cpuType;
  std::string resolution;
  int32_t dpi = 0;
  Json::Value gpus{Json::arrayValue};
  std::string gpu_type;
  std::string gpu_total;
};

// Guarded by one mutex; readers get a copy.
class ReportSampleCache {
 public:
  static ReportSampleCache& GetInstance();

  SampleCacheValues Get();
  // The answer of "GetCurCpuMemInfo".
  std::string AnswerText();
  // Claims the next refresh when none ever started, or when |interval_ms|
  // has passed since the last start and none runs; true when the caller
  // must run it.
  bool TryBeginRefresh(int64_t now_ms, int64_t interval_ms);
  void Refresh(ISysWin* probes, const SampleWait& retry_pause);
  void EndRefresh();

  void ResetForTesting();

 private:
  ReportSampleCache() = default;

  std::mutex mutex_;
  SampleCacheValues values_;
  std::atomic<bool> running_{false};
  int64_t last_start_ms_ = 0;
  bool started_ = false;
};

class Manager {
 public:
  struct Timings {
    int64_t period_ms = 5000;
    int64_t wait_ms = 500;
  };

  Manager(ExtensionContext* context,
          zarn::extension::IExtensionApiDelegate* logger,
          platform::base::Clock* clock,
          Timings timings);
  virtual ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // "GetSysBaseInformation" true: a sample at once, then one every period
  // (a running timer restarts).
  void Start();
  void StopGetSysBaseInformation();
  // One sample, sent as the event when started and the extension is
  // initialised.
  void sysInfo();

  // Samples taken so far (tests).
  int sample_count() const { return samples_.load(); }

 private:
  enum Task { kSampleNow = 1125, kStartTimer = 1124 };
  void Log(int level, const std::string& text);
  void ThreadMain();
  bool WaitSample();

  ExtensionContext* context_;
  zarn::extension::IExtensionApiDelegate* logger_;
  platform::base::Clock* clock_;
  Timings timings_;
  std::string osv_, res_, cpu_, guid_;
  std::string cpu_usage_, cpu_usage_max_, mem_usage_, mem_free_, memratio_, mem_, current_cpuUsage_,
      current_memUsage_;
  std::atomic<bool> inited_{false};
  std::atomic<int> samples_{0};
  CPUusage cpu_meter_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool quit_ = false;
  bool timer_running_ = false;
  std::chrono::steady_clock::time_point next_due_;
  std::thread thread_;
};

}  // namespace fennick

#endif  // PLUGINS_FENNICK_MANAGER_H_
