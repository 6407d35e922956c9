#include "installer/sorbel/install_event_report.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <json/value.h>

#include "installer/sorbel/folder_paths.h"
#include "installer/sorbel/sorbel_services.h"
#include "platform/base/clock.h"
#include "platform/base/json.h"
#include "platform/base/utf16.h"
#include "src/device_id/machine_guid.h"
#include "src/sls_helper/sls_helper.h"
#include "src/util/process_stats.h"

namespace sorbel {
namespace {

platform::base::Clock* g_clock = nullptr;
std::string g_meminfo_path = "/proc/meminfo";
void (*g_record_sender)(const std::string&) = nullptr;

std::string Utf8(const std::u16string& text) {
  return platform::base::Utf16ToUtf8(text);
}

const char* StatusText(int status) {
  if (status == 1)
    return "success";
  if (status == 0)
    return "fail";
  return "wip";
}

}  // namespace

void SetClockForTesting(platform::base::Clock* clock) {
  g_clock = clock;
}

void SetMeminfoPathForTesting(const std::string& path) {
  g_meminfo_path = path;
}

void SetRecordSenderForTesting(void (*sender)(const std::string& record)) {
  g_record_sender = sender;
}

uint64_t GetLocalTimeMs() {
  platform::base::Clock* clock = g_clock ? g_clock : platform::base::SystemClock();
  return static_cast<uint64_t>(clock->NowMs());
}

std::string GetMemoryUsageText(const std::string& meminfo_path) {
  std::ifstream in(meminfo_path);
  if (!in)
    return std::string();
  std::stringstream text;
  text << in.rdbuf();
  uint64_t total_kb = 0;
  uint64_t available_kb = 0;
  if (!util::ParseMemInfo(text.str(), &total_kb, &available_kb) || total_kb == 0 ||
      available_kb == 0)
    return std::string();
  const float gib = 1024.0f * 1024.0f * 1024.0f;
  const float total = static_cast<float>(total_kb) * 1024.0f / gib;
  const float used = static_cast<float>(total_kb - std::min(available_kb, total_kb)) * 1024.0f / gib;
  const float percent = used * 100.0f / total;
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), "%.2fG/%.2fG, %.2f%%", used, total, percent);
  return buffer;
}

std::string BuildInstallReport(const InstallReport& report, const std::string& log_file_url) {
  Json::Value record(Json::objectValue);
  record["bl"] = "1";
  record["bt"] = "4";
  record["ft"] = "2";
  record["st"] = "2";
  record["lid"] = Utf8(report.lid);
  record["tid"] = report.tid;
  record["uid"] = "-";
  record["pid"] = "-";
  record["guid"] = ::base::guid::GetDeviceGuid();
  record["stime"] = std::to_string(GetLocalTimeMs());
  record["log_ver"] = "1";
  Json::Value lc(Json::objectValue);
  lc["g_status"] = StatusText(report.status);
  lc["client_version"] = Utf8(report.client_version);
  lc["install_dir"] = Utf8(report.install_dir);
  lc["username"] = Utf8(GetSessionUserName());
  lc["memory_usage"] = GetMemoryUsageText(g_meminfo_path);
  lc["event_name"] = Utf8(report.event_name);
  Json::Value content(Json::objectValue);
  content["code"] = Utf8(report.code);
  if (!log_file_url.empty())
    content["log_file_url"] = log_file_url;
  lc["event_content"] = content;
  record["lc"] = lc;
  return platform::base::WriteCompactJson(record) + "\n";
}

void SendInstallReport(const InstallReport& report, const std::string& log_file_url) {
  const std::string text = BuildInstallReport(report, log_file_url);
  if (g_record_sender) {
    g_record_sender(text);
    return;
  }
  sls_helper::SLSHelper& helper = LogService();
  if (helper.InitEnv() == 0)
    helper.SendLog("vorla_log", text, true);
}

}  // namespace sorbel
