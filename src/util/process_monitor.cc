/*
 * Samples the CPU, memory and handle use on a timer and reports the values in batches. Each tick
 * runs Sample, which appends one value to every series; after kSamplesPerRecord ticks OnTimer
 * turns the series into one JSON record, clears them and passes the record to the report callback.
 * timer_mutex_ guards the ownership of the timer, series_mutex_ the tick count and the series.
 * Neither is held while the timer is being stopped or a record is reported.
 */
#include "src/util/process_monitor.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "src/report/report_manager.h"
#include "src/settings/core_settings.h"
#include "src/util/repeating_timer.h"

namespace util {

namespace {

// Atomic because ExistingInstance reads it without going through the once flag; it stays null
// until GetInstance has built the monitor.
std::atomic<ProcessMonitor*> g_instance{nullptr};

int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

template <typename T>
Json::Value ToArray(const std::vector<T>& values) {
  Json::Value array(Json::arrayValue);
  for (const T& value : values)
    array.append(static_cast<Json::UInt64>(value));
  return array;
}

// Signed values need their own version: the cast to an unsigned type above would turn -1 into a
// huge number.
template <>
Json::Value ToArray<int>(const std::vector<int>& values) {
  Json::Value array(Json::arrayValue);
  for (int value : values)
    array.append(value);
  return array;
}

}  // namespace

ProcessMonitor* ProcessMonitor::GetInstance() {
  static std::once_flag once;
  // The options are taken from the settings of the first call and stay fixed after it. The monitor
  // is only built here; sampling begins with Start.
  std::call_once(once, [] {
    std::shared_ptr<const settings::CoreSettings> settings = settings::GetCoreSettings();
    Options options;
    options.period_ms = settings->builtins.process_monitor_period_ms;
    std::string type = settings->switches.GetSwitchValue("type");
    options.process_type = type.empty() ? "browser" : type;
    options.report = [](const std::string& event_name, const Json::Value& value) {
      ReportManager::GetInstance()->ReportEvent(event_name, value);
    };
    options.server_time_diff = [] {
      return ReportManager::GetInstance()->GetServerTimeDiffNonBlocking();
    };
    g_instance = new ProcessMonitor(std::move(options));
  });
  return g_instance.load();
}

ProcessMonitor* ProcessMonitor::ExistingInstance() {
  return g_instance.load();
}

ProcessMonitor::ProcessMonitor(Options options) : options_(std::move(options)) {
  if (!options_.now_ms)
    options_.now_ms = SystemNowMs;
  // The first real samples need a previous measurement to compare with.
  cpu_meter_.GetProcessCpuUsage();
  cpu_meter_.GetSystemCpuUsage();
}

ProcessMonitor::~ProcessMonitor() {
  // The timer's callback holds a bare this pointer, so the timer is stopped before the members go
  // away.
  Stop();
}

void ProcessMonitor::Start() {
  std::lock_guard<std::mutex> lock(timer_mutex_);
  // A second Start changes nothing while a timer exists. After Stop it makes a new one, and the
  // series go on from the samples already held.
  if (timer_)
    return;
  timer_ = std::make_unique<RepeatingTimer>();
  timer_->Start(options_.period_ms, [this] { OnTimer(); });
}

void ProcessMonitor::Stop() {
  // The timer is moved out under the lock and stopped after it, so other callers of Start and Stop
  // do not wait on timer_mutex_ while it ends.
  std::unique_ptr<RepeatingTimer> timer;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer = std::move(timer_);
  }
  if (timer)
    timer->Stop();
}

void ProcessMonitor::OnTimer() {
  Json::Value record;
  {
    std::lock_guard<std::mutex> lock(series_mutex_);
    // Counts ticks, not samples: a direct call of Sample lengthens the series without bringing the
    // next record closer.
    ++tick_counter_;
  }
  // Sample locks series_mutex_ itself, and a std::mutex cannot be locked twice by one thread, so
  // the lock above has to be released first.
  Sample();
  {
    std::lock_guard<std::mutex> lock(series_mutex_);
    if (tick_counter_ < kSamplesPerRecord)
      return;
    // Building and clearing under one lock means that a sample from another thread lands either in
    // this record or in the next, and is not lost between them.
    record = BuildRecord();
    tick_counter_ = 0;
    process_cpu_.clear();
    system_cpu_.clear();
    process_memory_.clear();
    system_memory_.clear();
    ctime_.clear();
    handle_count_.clear();
  }
  // Called without the lock, so the callback may itself use SampleCount without a deadlock.
  if (options_.report)
    options_.report("process_monitor", record);
}

void ProcessMonitor::Sample() {
  // Readings are taken outside the lock: the server time may be asked of the
  // report manager.
  int process_cpu = static_cast<int>(cpu_meter_.GetProcessCpuUsage());
  int system_cpu = static_cast<int>(cpu_meter_.GetSystemCpuUsage());
  int process_memory = static_cast<int>(GetProcessMemoryMB());
  int64_t diff = options_.server_time_diff ? options_.server_time_diff() : 0;
  int64_t server_ms = options_.now_ms() + diff;
  int handles = GetProcessHandleCount();
  double total_mb = 0;
  double used_mb = 0;
  GetSystemMemoryMB(&total_mb, &used_mb);

  // All six values are added under one lock, which keeps the series equally long: the same index
  // in each array belongs to the same sample.
  std::lock_guard<std::mutex> lock(series_mutex_);
  process_cpu_.push_back(process_cpu);
  system_cpu_.push_back(system_cpu);
  process_memory_.push_back(process_memory);
  // Milliseconds become whole seconds, so 5999 gives 5. A negative time would wrap in the unsigned
  // type and is stored as 0.
  ctime_.push_back(server_ms > 0 ? static_cast<uint64_t>(server_ms / 1000) : 0);
  handle_count_.push_back(handles);
  system_memory_.push_back(static_cast<int>(used_mb));
}

size_t ProcessMonitor::SampleCount() const {
  std::lock_guard<std::mutex> lock(series_mutex_);
  return ctime_.size();
}

// Reads the series without locking, so the caller must hold series_mutex_, as OnTimer does. Only
// the memory total of this fresh reading is used; the used amounts come from the samples.
Json::Value ProcessMonitor::BuildRecord() {
  double total_mb = 0;
  double used_mb = 0;
  GetSystemMemoryMB(&total_mb, &used_mb);
  Json::Value value(Json::objectValue);
  value["process_type"] = options_.process_type;
  value["process_id"] = std::to_string(getpid());
  value["process_cpu_use"] = ToArray(process_cpu_);
  value["system_cpu_use"] = ToArray(system_cpu_);
  value["process_memory_use"] = ToArray(process_memory_);
  value["system_memory_use"] = ToArray(system_memory_);
  value["ctime"] = ToArray(ctime_);
  value["process_gdi_count"] = ToArray(handle_count_);
  value["system_memory_total"] = static_cast<int>(total_mb);
  return value;
}

}  // namespace util
