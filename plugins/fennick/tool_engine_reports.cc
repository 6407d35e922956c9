// Data reports: the "online_common_log" record when a page names the user,
// then every minute the performance and public-network records, sampled by a
// ticker.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <json/value.h>

#include "platform/base/json.h"
#include "plugins/fennick/manager.h"
#include "plugins/fennick/my_ping.h"
#include "plugins/fennick/sys_probes.h"
#include "plugins/fennick/tool.h"
#include "plugins/fennick/tool_engine.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"

namespace fennick {
namespace {

// Builds the reports and hands them to the host's report delegate. SetDataReportInfo stores the
// identity, sends the first record and starts the ticker once. Each tick may start sampling work
// on other threads, which append to lists guarded by mutexes. Every sixtieth tick turns those
// lists into two cycle records and empties them. All records go through SendReport, which wraps
// them in a numbered envelope and drops them while reports are paused.
std::string CompactWithNewline(const Json::Value& value) {
  return platform::base::WriteCompactJson(value) + "\n";
}

}  // namespace

// Gives the local clock plus the stored difference, so sampling needs no call to the host.
// SendReport asks the host for the difference instead.
int64_t ToolEngine::ServerNowMs() {
  return clock_->NowMs() + server_time_diff_.load();
}

// uid and pid are required. client_id and is_mix_end may be absent, but one that is present and
// unreadable fails the call before any state changes.
void ToolEngine::OnCallMethod_SetDataReportInfo(const std::string& params, Callback* callback) {
  Tool::GetInstance().Log(0, "SetDataReportInfo is called");
  Params parsed(params);
  std::string uid;
  std::string pid;
  std::string client_id;
  std::string is_mix_end;
  const bool has_client_id = parsed.Has("client_id");
  const bool has_mix_end = parsed.Has("is_mix_end");
  if (!parsed.ReadText("uid", &uid) || !parsed.ReadText("pid", &pid) ||
      (has_client_id && !parsed.ReadText("client_id", &client_id)) ||
      (has_mix_end && !parsed.ReadText("is_mix_end", &is_mix_end))) {
    const std::string text =
        "[ToolEngine::OnCallMethod_SetDataReportInfo] params error, params: " + params;
    Log(0, text);
    scaffold::AnswerFailure(callback, 2, text);
    return;
  }
  // The pause must be lifted before the record below is sent, or SendReport would drop it.
  reports_paused_.exchange(false);
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    // SendReport increments before use, so numbering restarts at lid 1.
    record_counter_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(identity_mutex_);
    uid_ = uid;
    pid_ = pid;
    // An absent optional field keeps the value of an earlier call instead of clearing it.
    if (has_client_id)
      client_id_ = client_id;
    if (has_mix_end)
      is_mix_end_ = is_mix_end;
    // The time in milliseconds gives a later call a new tid on the same device.
    tid_ = device_id_ + std::to_string(clock_->NowMs());
  }
  AnswerText(callback, "");

  const SampleCacheValues cache = ReportSampleCache::GetInstance().Get();
  Json::Value record(Json::objectValue);
  record["os_type"] = "win";
  record["os_ver"] = systemName_;
  record["term_type"] = "1";
  record["term_ver"] = "-";
  // Rounded up to a whole number, so 15.8 is reported as "16".
  record["mem_vol"] = std::to_string(static_cast<int64_t>(std::ceil(cache.mem_total)));
  record["cpu_type"] = cache.cpuType;
  record["gpu_type"] = cache.gpu_type;
  record["app_ver"] = version_;
  {
    std::lock_guard<std::mutex> lock(identity_mutex_);
    // The defaults are stored in the members, not just in the record, so a later call without
    // these fields reuses them.
    if (client_id_.empty())
      client_id_ = Tool::GetInstance().sls_report_client_id();
    if (is_mix_end_.empty())
      is_mix_end_ = "0";
    record["client_id"] = client_id_;
    record["is_mix_end"] = is_mix_end_;
  }
  SendReport(1, "online_common_log", record);
  // A repeated call keeps the running ticker; a second one would advance tick_ twice as fast.
  if (!ticker_) {
    ticker_ = std::make_unique<ReportTicker>();
    ticker_->Start(values_.report_tick_ms, [this] { OnReportTick(); });
  }
}

// Only sets the flag: the ticker goes on, and samples are still collected and cleared each cycle,
// so those of a paused cycle are not sent later.
void ToolEngine::OnCallMethod_SetPauseDataReportInfo(const std::string&, Callback* callback) {
  Tool::GetInstance().Log(0, "SetPauseDataReportInfo is called");
  reports_paused_.exchange(true);
  AnswerText(callback, "");
}

// kind becomes the envelope's "st". A paused record returns before taking a lid, while one dropped
// for want of a host delegate has already used its number.
void ToolEngine::SendReport(int kind, const std::string& record_name, const Json::Value& record) {
  if (reports_paused_.load())
    return;
  int32_t lid;
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    lid = ++record_counter_;
  }
  Json::Value envelope(Json::objectValue);
  envelope["bl"] = Tool::GetInstance().sls_report_bl();
  envelope["bt"] = "0";
  envelope["ft"] = "1";
  envelope["st"] = std::to_string(kind);
  envelope["lid"] = std::to_string(lid);
  {
    // One lock for all three, so that tid, uid and pid come from the same SetDataReportInfo call.
    std::lock_guard<std::mutex> lock(identity_mutex_);
    envelope["tid"] = tid_;
    envelope["uid"] = uid_;
    envelope["pid"] = pid_;
  }
  envelope["guid"] = device_id_;
  envelope["log_ver"] = "1";
  // The record is embedded as a string holding JSON text with its newline, not as a nested object.
  envelope["lc"] = CompactWithNewline(record);
  zarn::extension::IExtensionManager* host = context_ ? context_->host() : nullptr;
  zarn::extension::IExtensionReportDelegate* reports = host ? host->GetReportDelegate() : nullptr;
  zarn::extension::IExtensionApiDelegate* api = host ? host->GetApiDelegate() : nullptr;
  if (!reports || !api)
    return;
  envelope["stime"] = std::to_string(clock_->NowMs() + api->GetServerTimeDiff());
  const std::string text = CompactWithNewline(envelope);
  reports->Report(record_name.c_str(), text.c_str());
}

// With tick_ running from 0 to 59, a cycle starts twelve pings (0, 5, ... 55) and two performance
// samples (0 and 30). A sample whose thread fails to start is logged and skipped.
void ToolEngine::OnReportTick() {
  if (tick_ % 5 == 0 && !threads_.Start([this] { GetNetworkInfo(); }))
    Log(3, "[ToolEngine::GetNetworkInfo] detached failed");
  if (tick_ % 30 == 0 && !threads_.Start([this] { GetPreformaneceInfo(); }))
    Log(3, "[ToolEngine::GetPreformaneceInfo] detached failed");
  ++tick_;
  if (tick_ >= 60) {
    ReportDevicePerf();
    ReportPingPubnet();
    tick_ = 0;
  }
}

void ToolEngine::GetNetworkInfo() {
  std::string host;
  {
    // The host is copied so that the lock isn't held during the ping.
    std::lock_guard<std::mutex> lock(public_host_mutex_);
    host = current_public_host_;
  }
  // The result is appended whatever the ping's outcome; a value PingHost leaves untouched is
  // recorded as -1.
  int delay = -1;
  int loss = -1;
  PingHost(host, values_, clock_, &threads_, &delay, &loss);
  // Delay, loss and time go in together, so the three lists stay the same
  // length; the time is the local clock plus the last known difference.
  const int64_t seconds = ServerNowMs() / 1000;
  std::lock_guard<std::mutex> lock(network_samples_mutex_);
  delays_.push_back(delay);
  losses_.push_back(loss);
  sample_times_.push_back(seconds);
}

void ToolEngine::GetPreformaneceInfo() {
  zarn::extension::IExtensionManager* host = context_ ? context_->host() : nullptr;
  if (!host || !logger_)
    return;
  const SampleCacheValues cache = ReportSampleCache::GetInstance().Get();
  // A negative value means the vendor is not yet determined; it is worked out from the GPU name
  // once and then kept.
  if (gpu_vendor_.load() < 0) {
    int32_t vendor = 2;
    if (cache.gpu_type.find("NVIDIA") != std::string::npos)
      vendor = 0;
    else if (cache.gpu_type.find("AMD") != std::string::npos)
      vendor = 1;
    gpu_vendor_ = vendor;
  }
  const int32_t vendor = gpu_vendor_.load();
  // Vendor 2 has no query, and both that case and a reading of 0 are stored as -1.
  int gpu = vendor == 2 ? 0 : GetGpuMemoryUsage(vendor);
  if (gpu == 0)
    gpu = -1;
  // Held across the time and all six lists, so that the same index means the same sample in each.
  std::lock_guard<std::mutex> lock(perf_samples_mutex_);
  perf_times_.push_back(ServerNowMs() / 1000);
  perf_samples_["total_cpu_rate"].push_back(cache.cpu_rate);
  perf_samples_["app_cpu_rate"].push_back(static_cast<int32_t>(std::ceil(cache.app_cpu_rate)));
  perf_samples_["total_mem_rate"].push_back(static_cast<int32_t>(cache.mem_rate));
  perf_samples_["disk_left"].push_back(
      static_cast<int32_t>(std::ceil(cache.disk_total - cache.disk_used)));
  // A total of 0 gives -1 instead of a division by zero. The cast truncates, so 18.75 becomes 18.
  perf_samples_["app_mem_rate"].push_back(
      cache.mem_total == 0 ? -1 : static_cast<int32_t>(cache.app_mem_used / cache.mem_total * 100));
  perf_samples_["total_gpu_rate"].push_back(gpu);
}

void ToolEngine::ReportDevicePerf() {
  // Stays JSON null when there are no samples; the record is sent even so.
  Json::Value content;
  {
    std::lock_guard<std::mutex> lock(perf_samples_mutex_);
    const size_t count = perf_times_.size();
    if (count > 0) {
      content = Json::Value(Json::objectValue);
      const char* const kNames[] = {"total_cpu_rate", "app_cpu_rate", "app_mem_rate",
                                    "total_mem_rate", "disk_left",    "total_gpu_rate"};
      Json::Value times(Json::arrayValue);
      for (size_t i = 0; i < count; ++i)
        times.append(static_cast<Json::Int64>(perf_times_[i]));
      content["ctime"] = times;
      for (const char* name : kNames) {
        Json::Value values(Json::arrayValue);
        const std::vector<int32_t>& list = perf_samples_[name];
        for (size_t i = 0; i < count && i < list.size(); ++i)
          values.append(list[i]);
        content[name] = values;
      }
    }
    // Cleared under the same lock as the copy, so no sample added in between is lost.
    perf_times_.clear();
    perf_samples_.clear();
  }
  Json::Value record(Json::objectValue);
  record["event_name"] = "device_perf";
  record["event_content"] = content;
  SendReport(3, "online_common_cycle_log", record);
}

void ToolEngine::ReportPingPubnet() {
  Json::Value content;
  int32_t site;
  {
    std::lock_guard<std::mutex> lock(public_host_mutex_);
    // Read before the next host is drawn below, which would otherwise mislabel this cycle's
    // samples. Sites count from 1, so index 0 is site 1.
    site = public_host_index_ + 1;
  }
  {
    std::lock_guard<std::mutex> lock(network_samples_mutex_);
    const size_t count = std::min({losses_.size(), delays_.size(), sample_times_.size()});
    if (count > 0) {
      content = Json::Value(Json::objectValue);
      Json::Value sites(Json::arrayValue), times(Json::arrayValue), delays(Json::arrayValue),
          losses(Json::arrayValue);
      for (size_t i = 0; i < count; ++i) {
        // The site is repeated for each sample to keep the four arrays the same length.
        sites.append(site);
        times.append(static_cast<Json::Int64>(sample_times_[i]));
        delays.append(delays_[i]);
        losses.append(losses_[i]);
      }
      content["site_id"] = sites;
      content["ctime"] = times;
      content["delay"] = delays;
      content["loss"] = losses;
    }
    losses_.clear();
    delays_.clear();
    sample_times_.clear();
  }
  {
    size_t index;
    {
      std::lock_guard<std::mutex> lock(random_mutex_);
      index = random_() % 3;
    }
    std::lock_guard<std::mutex> lock(public_host_mutex_);
    // The draw is 0 to 2; an index past the end of a shorter list leaves the current host in
    // place.
    if (index < values_.public_hosts.size()) {
      public_host_index_ = static_cast<int32_t>(index);
      current_public_host_ = values_.public_hosts[index];
    }
  }
  Json::Value record(Json::objectValue);
  record["event_name"] = "ping_pubnet";
  record["event_content"] = content;
  SendReport(4, "online_common_cycle_log", record);
}

}  // namespace fennick
