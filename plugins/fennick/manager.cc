/*
 * Gathers CPU, memory, disk, display and GPU figures. ReportSampleCache holds one process-wide set
 * of values, which Refresh renews and AnswerText turns into JSON. Manager owns a worker thread
 * that, once Start has queued its tasks, samples at once and then periodically, and sends the
 * result to the host as a "sysBaseInformation" event. Manager's mutex covers the task queue, the
 * timer and the quit flag, not the sampled fields, which sysInfo fills on the worker.
 */
#include "plugins/fennick/manager.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "plugins/fennick/answers.h"
#include "plugins/fennick/tool.h"
#include "plugins/scaffold/extension_context.h"
#include "src/util/process_stats.h"

namespace fennick {
namespace {

std::string FloatText(float value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  return text;
}

// Resident memory of this process in KiB; all ones when it cannot be read.
uint32_t OwnWorkingSetKb() {
  std::istringstream lines(util::ReadProcText("/proc/self/status"));
  std::string line;
  while (std::getline(lines, line)) {
    // For "VmRSS:   1234 kB" the six label characters are skipped, and strtoul passes the blanks
    // and stops before the unit, giving 1234.
    if (line.compare(0, 6, "VmRSS:") == 0)
      return static_cast<uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 10));
  }
  return 0xFFFFFFFFu;
}

}  // namespace

ReportSampleCache& ReportSampleCache::GetInstance() {
  // A static of the library, so that unloading the plug-in frees it.
  static ReportSampleCache cache;
  return cache;
}

SampleCacheValues ReportSampleCache::Get() {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

std::string ReportSampleCache::AnswerText() {
  const SampleCacheValues values = Get();
  Json::Value answer(Json::objectValue);
  answer["cpu_rate"] = std::to_string(values.cpu_rate);
  answer["mem_rate"] = std::to_string(values.mem_rate);
  answer["app_cpu_rate"] = FloatText(values.app_cpu_rate);
  answer["app_mem_used"] = FloatText(values.app_mem_used);
  answer["mem_total"] = FloatText(values.mem_total);
  answer["mem_used"] = FloatText(values.mem_used);
  answer["mem_free"] = FloatText(values.mem_free);
  answer["disk_total"] = FloatText(values.disk_total);
  answer["disk_used"] = FloatText(values.disk_used);
  answer["cpuType"] = values.cpuType;
  answer["resolution"] = values.resolution;
  answer["dpi"] = values.dpi;
  answer["gpus"] = values.gpus;
  answer["gpu_type"] = values.gpu_type;
  answer["gpu_total"] = values.gpu_total;
  answer["gpu_used"] = "NA";
  return StyledJson(answer);
}

// Claims the right to refresh. A caller that gets true must call EndRefresh afterwards, or later
// claims are refused. With an interval of 1000 and a last start at 5000, 6000 is still too early
// and 6001 passes.
bool ReportSampleCache::TryBeginRefresh(int64_t now_ms, int64_t interval_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_ && now_ms - last_start_ms_ <= interval_ms)
    return false;
  // The first refresh too goes through the flag, so two can never overlap.
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true))
    return false;
  started_ = true;
  last_start_ms_ = now_ms;
  return true;
}

void ReportSampleCache::EndRefresh() {
  running_.store(false, std::memory_order_release);
}

void ReportSampleCache::ResetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_ = SampleCacheValues();
  started_ = false;
  last_start_ms_ = 0;
  running_ = false;
}

// Works on a copy and publishes it in one step at the end, so the probes run without the mutex and
// Get never sees half-new values. Overlapping refreshes would overwrite each other, hence the
// claim through TryBeginRefresh.
void ReportSampleCache::Refresh(ISysWin* probes, const SampleWait& retry_pause) {
  SampleCacheValues values = Get();
  float total = 0;
  float used = 0;
  const unsigned load = probes->GetMemoryInfo(&total, &used);
  // Zero load together with zero total counts as a failed reading, and the previous figures stay.
  if (load != 0 || total != 0) {
    values.mem_total = total;
    values.mem_used = used;
    values.mem_rate = load;
  }
  values.mem_free = values.mem_total - values.mem_used;
  values.app_mem_used = probes->GetProcessMemory();
  float app_cpu = probes->cpu_usage2().GetCpuUsage();
  // -1 and -2 mark a reading without a usable rate. At most two more tries follow; if none
  // succeeds, or the pause returns false, the rate is stored as 0.
  for (int attempt = 0; attempt < 2 && (app_cpu == -1 || app_cpu == -2); ++attempt) {
    if (!retry_pause())
      break;
    app_cpu = probes->cpu_usage2().GetCpuUsage();
  }
  values.app_cpu_rate = (app_cpu == -1 || app_cpu == -2) ? 0 : app_cpu;
  // From here to the GPU list, values are probed only while still unset, so later refreshes reuse
  // them, used disk space included.
  if (values.disk_total == 0 && values.disk_used == 0)
    ISysWin::GetDiskTotal(&values.disk_total, &values.disk_used);
  if (values.cpuType.empty())
    values.cpuType = ISysWin::GetCpuType();
  if (values.resolution.empty())
    values.resolution = ISysWin::GetResolution();
  if (values.dpi == 0)
    values.dpi = ISysWin::GetDpiScale();
  if (values.gpus.empty()) {
    values.gpus = Json::Value(Json::arrayValue);
    values.gpu_type.clear();
    values.gpu_total.clear();
    // Adapters of 4096+1024 and 512+256 give "5120M, 768M" in gpu_total, in the same order as
    // gpu_type. With no adapters the array stays empty and the next refresh asks again.
    for (const GpuAdapter& adapter : ISysWin::GetGpuInfo()) {
      Json::Value gpu(Json::objectValue);
      gpu["type"] = adapter.name;
      gpu["vram"] = adapter.dedicated_mb + adapter.shared_mb;
      if (!values.gpu_type.empty()) {
        values.gpu_type += ", ";
        values.gpu_total += ", ";
      }
      values.gpus.append(gpu);
      values.gpu_type += adapter.name;
      values.gpu_total += std::to_string(adapter.dedicated_mb + adapter.shared_mb) + "M";
    }
  }
  int cpu = values.cpu_rate;
  probes->GetCpuUsage(&cpu);
  values.cpu_rate = cpu;
  std::lock_guard<std::mutex> lock(mutex_);
  values_ = values;
}

Manager::Manager(ExtensionContext* context,
                 zarn::extension::IExtensionApiDelegate* logger,
                 platform::base::Clock* clock,
                 Timings timings)
    : context_(context), logger_(logger), clock_(clock), timings_(timings), cpu_meter_(clock) {
  Log(0, "[Manager::Manager]");
  if (logger_) {
    char buffer[512] = {0};
    logger_->GetDeviceId(buffer, sizeof(buffer));
    guid_.assign(buffer, strnlen(buffer, sizeof(buffer)));
  }
  const std::string os_name = Tool::GetOsName();
  std::printf("%s\n", os_name.c_str());
  osv_ = os_name + (Tool::GetOsBits() == "2" ? "_x64" : "_x86");
  res_ = ISysWin::GetResolution();
  cpu_ = ISysWin::GetCpuType();
  // Started only after guid_, osv_, res_ and cpu_ are filled, because the worker reads them
  // without a lock. It sleeps until Start queues work.
  thread_ = std::thread(&Manager::ThreadMain, this);
  inited_ = true;
}

// quit_ is set under the mutex so the worker cannot miss it between its test and its sleep. The
// join waits for a running sample, whose waits quit_ cuts short. This must not run inside OnEvent,
// where the worker would join itself.
Manager::~Manager() {
  inited_ = false;
  Log(0, "[Manager::~Manager] hThread_");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    timer_running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
  Log(0, "[Manager::~Manager] end");
}

void Manager::Log(int level, const std::string& text) {
  if (logger_)
    logger_->WriteLog(level, text.c_str());
}

void Manager::Start() {
  inited_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sample is queued before the timer, so the first period counts from the end of that
    // sample.
    tasks_.push_back(kSampleNow);
    tasks_.push_back(kStartTimer);
  }
  wake_.notify_all();
}

// Does not wait for the worker: a sample under way runs on, but its event is dropped if inited_ is
// still false when it is ready to send.
void Manager::StopGetSysBaseInformation() {
  inited_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timer_running_ = false;
  }
  wake_.notify_all();
  Log(0, "[Manager::StopGetSysBaseInformation] ");
}

// True after the full wait, false once quitting. Notifications from Start or
// StopGetSysBaseInformation do not end it, since only quit_ is tested. It locks mutex_ itself, so
// the caller must not hold it.
bool Manager::WaitSample() {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(timings_.wait_ms),
                         [this] { return quit_; });
}

void Manager::ThreadMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!tasks_.empty()) {
      const Task task = tasks_.front();
      tasks_.pop_front();
      if (task == kStartTimer) {
        // A running timer is replaced, so two starts keep one period.
        timer_running_ = true;
        next_due_ =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timings_.period_ms);
        continue;
      }
      // sysInfo calls WaitSample, which takes this mutex, and Start must be able to queue work
      // during a long sample.
      lock.unlock();
      sysInfo();
      lock.lock();
      continue;
    }
    if (timer_running_) {
      if (std::chrono::steady_clock::now() >= next_due_) {
        // Advanced from the due time, not from now, so sampling does not stretch the period: with
        // 1000 ms, a tick due at 5000 that ends at 5600 is followed by one at 6000.
        next_due_ += std::chrono::milliseconds(timings_.period_ms);
        lock.unlock();
        sysInfo();
        lock.lock();
        continue;
      }
      wake_.wait_until(lock, next_due_);
    } else {
      wake_.wait(lock);
    }
  }
}

void Manager::sysInfo() {
  // This result is dropped; the reading taken one wait later is the one reported.
  cpu_meter_.GetUsage();
  if (!WaitSample())
    return;
  const int16_t process_cpu = cpu_meter_.GetUsage();
  if (!WaitSample())
    return;
  current_cpuUsage_ = std::to_string(process_cpu);
  current_memUsage_ = std::to_string(OwnWorkingSetKb());
  ISysWin probes(clock_, [this] { return WaitSample(); });
  int cpu = 0;
  probes.GetCpuUsage(&cpu);
  cpu_usage_ = std::to_string(cpu);
  cpu_usage_max_ = cpu_usage_;
  float total = 0;
  float used = 0;
  const unsigned load = probes.GetMemoryInfo(&total, &used);
  mem_ = FloatText(total);
  mem_usage_ = FloatText(used);
  mem_free_ = FloatText(total - used);
  memratio_ = std::to_string(load);
  ++samples_;

  Json::Value name(Json::objectValue);
  name["event_name"] = "sysBaseInformation";
  Json::Value data(Json::objectValue);
  data["osv"] = osv_;
  data["cpu_usage"] = cpu_usage_;
  data["cpu_usage_max"] = cpu_usage_max_;
  data["mem_usage"] = mem_usage_;
  data["mem_free"] = mem_free_;
  data["memratio"] = memratio_;
  data["mem"] = mem_;
  data["cpu"] = cpu_;
  data["res"] = res_;
  data["guid"] = guid_;
  data["current_cpuUsage"] = current_cpuUsage_;
  data["current_memUsage"] = current_memUsage_;
  zarn::extension::IExtensionEventNotify* sink = context_ ? context_->notifier() : nullptr;
  if (!inited_ || !sink) {
    Log(0, "[Manager::sysInfo] if (!inited_ || !context_ || !context_->IsInited())");
    return;
  }
  const std::string event = StyledJson(name);
  const std::string text = StyledJson(data);
  // Called on the worker thread without mutex_ held. The two local strings keep the passed
  // pointers valid during the call.
  sink->OnEvent(event.c_str(), static_cast<int>(event.size()), text.c_str(),
                static_cast<int>(text.size()));
}

}  // namespace fennick
