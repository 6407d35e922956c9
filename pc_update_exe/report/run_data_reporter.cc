/*
 * Keeps one record of the run's state, filled in by setters, and sends it to the log service on
 * request. Setting a status marks it pending; Report builds the text, sends it if the mark is set
 * and clears the mark, so a status is handed over at most once. Initalize measures how far the
 * server clock is from the local one, and later records add that difference to their time. It also
 * switches reports off, so nothing is sent until SetReportsOff(false) follows it. The methods
 * ending in Locked expect the caller to hold mutex_.
 */
#include "pc_update_exe/report/run_data_reporter.h"

#include <json/json.h>

#include <cctype>
#include <cmath>

#include "pc_update_exe/downloader/http_connection_win.h"
#include "pc_update_exe/util/system_facts.h"
#include "pc_update_exe/util/updater_limits.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/base/json.h"
#include "platform/base/url.h"
#include "src/device_id/machine_guid.h"
#include "src/settings/core_settings.h"
#include "src/sls_helper/sls_helper.h"

constexpr char RunDataReporter::kLogstore[];

namespace {

std::string FetchServerTime() {
  std::shared_ptr<const settings::CoreSettings> core = settings::GetCoreSettings();
  const settings::BuiltinSettings& builtins = core->builtins;
  const std::string& url = builtins.time_stamp_server_url;
  // Only the trusted host's answer moves the report clock, and only over https: an answer in
  // clear could be forged on the way.
  platform::base::UrlParts parts;
  if (!platform::base::SplitUrl(url, &parts) || parts.scheme != "https" ||
      parts.host != builtins.time_service_trusted_host) {
    return std::string();
  }
  downloader::HttpConnectionWin connection(nullptr);
  connection.set_time_limit_ms(GetUpdaterLimits().server_time_timeout_ms);
  std::string body = connection.GetPostResponse(url, " ");
  if (body.empty())
    return std::string();
  return ParseServerTimeAnswer(body);
}

// Report calls this again through init_sdk while the log service is not ready, so it may run
// several times in one process. The project is set whatever InitEnv returns.
bool InitALiSdk() {
  sls_helper::SLSHelper* sls = sls_helper::SLSHelper::GetInstance();
  if (!sls) {
    UpdaterLog(kLogError, "RunDataReporter::InitALiSdk creater aliyun sls Error");
    return false;
  }
  std::shared_ptr<const settings::CoreSettings> core = settings::GetCoreSettings();
  sls_helper::Policy policy;
  policy.encrypt = true;
  policy.flush = sls_helper::FlushMode::kAlways;
  policy.topic_and_tag = true;
  policy.send_callbacks = false;
  policy.access_key_id = core->builtins.updater_sls_access_key_id;
  policy.access_key_secret = core->builtins.updater_sls_access_key_secret;
  sls->SetPolicy(policy);
  int result = sls->InitEnv();
  sls->SetProject(core->builtins.sls_project);
  if (result != 0) {
    UpdaterLog(kLogError,
               "RunDataReporter::InitALiSdk aliyunSls Init Error, code = " + std::to_string(result));
    return false;
  }
  return true;
}

}  // namespace

std::string ParseServerTimeAnswer(const std::string& body) {
  Json::Value root;
  if (!platform::base::ParseJsonObject(body, &root))
    return std::string();
  const Json::Value& data = root["data"];
  if (!data.isObject())
    return std::string();
  const Json::Value& t = data["t"];
  if (!t.isString())
    return std::string();
  std::string text = t.asString();
  // At most 18 digits keep the value below 10^18, which fits int64_t, so std::stoll in Initalize
  // cannot overflow. The digit check below also turns away signs, spaces and decimal points.
  if (text.empty() || text.size() > 18)
    return std::string();
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c)))
      return std::string();
  }
  return text;
}

RunDataReporter::Services MakeRunDataReporterServices() {
  RunDataReporter::Services services;
  services.fetch_server_time = FetchServerTime;
  services.init_sdk = InitALiSdk;
  // Report calls send only after init_sdk has succeeded, and InitALiSdk fails on a null helper, so
  // the pointer is not tested again here.
  services.send = [](const std::string& logstore, const std::string& record) {
    sls_helper::SLSHelper::GetInstance()->SendLog(logstore, record, true);
  };
  services.guid = base::guid::GetDeviceGuid();
  services.os_ver = GetOSVersion();
  if (services.os_ver.empty())
    services.os_ver = GetOSName();
  services.mem_vol = std::to_string(static_cast<int64_t>(GetTotalMemoryMB()));
  services.cpu_type = GetCPUName();
  return services;
}

// The static's initialiser runs once even when threads race for it; the others wait until
// Initalize has finished. The object is never deleted, so it stays usable while the process exits.
RunDataReporter* RunDataReporter::GetInstance() {
  static RunDataReporter* instance = [] {
    auto* reporter = new RunDataReporter(MakeRunDataReporterServices());
    reporter->Initalize();
    return reporter;
  }();
  return instance;
}

RunDataReporter::RunDataReporter(Services services) : services_(std::move(services)) {
  record_.tid = NewUuidString();
  record_.guid = services_.guid;
  record_.os_ver = services_.os_ver;
  record_.mem_vol = services_.mem_vol;
  record_.cpu_type = services_.cpu_type;
  start_ms_ = LocalNowMs();
}

void RunDataReporter::Initalize() {
  // The request is made before the lock is taken, so a slow answer does not block threads that are
  // recording statuses.
  std::string server_time = services_.fetch_server_time ? services_.fetch_server_time() : "";
  if (server_time.empty())
    UpdaterLog(kLogError, "RunDataReporter::Initalize get server time failed, Use local time report");
  std::lock_guard<std::mutex> hold(mutex_);
  pending_ = false;
  reports_off_ = true;
  time_diff_ms_ = 0;
  // The start is taken afresh after the request, so cost_time leaves out the wait for it. With a
  // server time of 10600 and a start of 10000, the difference becomes 600.
  start_ms_ = LocalNowMs();
  if (!server_time.empty())
    time_diff_ms_ = std::stoll(server_time) - start_ms_;
  if (!InitALiSdkLocked())
    UpdaterLog(kLogError, "aliyun sls init failed");
}

bool RunDataReporter::InitALiSdkLocked() {
  sdk_ready_ = services_.init_sdk ? services_.init_sdk() : false;
  return sdk_ready_;
}

void RunDataReporter::SetStatus(int work_status,
                                int phase,
                                int code,
                                const std::string& desc,
                                const std::string& sys_code) {
  std::lock_guard<std::mutex> hold(mutex_);
  record_.work_status = work_status;
  record_.phase = phase;
  record_.code = code;
  record_.desc = desc;
  record_.sys_code = sys_code;
  // Zero doubles as "no error yet", and the first real error is kept: after codes 2, 4 and 1 the
  // value is still 4.
  if (first_error_code_ == 0 && code != kCodeWip && code != kCodeSuccess)
    first_error_code_ = code;
  pending_ = true;
}

void RunDataReporter::ReportStatus(int work_status,
                                   int phase,
                                   int code,
                                   const std::string& desc,
                                   const std::string& sys_code) {
  // SetStatus releases the mutex before Report takes it again; holding it across both calls would
  // deadlock, as std::mutex is not recursive.
  SetStatus(work_status, phase, code, desc, sys_code);
  Report();
}

// Fills the two times in a copy, so record_ itself never holds them. With a start of 10000 and a
// difference of 600, a call at local time 10250 gives stime 10850 and cost_time 250.
RunDataRecord RunDataReporter::BuildRecordLocked() const {
  RunDataRecord record = record_;
  int64_t now = LocalNowMs();
  record.stime = std::to_string(now + time_diff_ms_);
  record.cost_time = std::to_string(now - start_ms_);
  return record;
}

void RunDataReporter::Report() {
  std::lock_guard<std::mutex> hold(mutex_);
  // A status set while reports are off stays pending, and a Report after they are switched on can
  // still send it, unless a newer status has overwritten it.
  if (reports_off_)
    return;
  std::string text = BuildRunDataRecordText(BuildRecordLocked());
  // A failed set-up is tried again at each report. On failure the mark stays set, so a later
  // Report can still send the status.
  if (!sdk_ready_ && !InitALiSdkLocked()) {
    UpdaterLog(kLogError, "a li yun init failed: reporter date :" + text);
    return;
  }
  if (!pending_)
    return;
  pending_ = false;
  if (services_.send)
    services_.send(kLogstore, text);
  // The text was built with the old number, so the first record carries lid 1 and the next one 2.
  ++record_.lid;
}

void RunDataReporter::SetWorkFlow(int workflow) {
  std::lock_guard<std::mutex> hold(mutex_);
  record_.workflow = workflow;
}

void RunDataReporter::SetUpdateFlag(bool update) {
  std::lock_guard<std::mutex> hold(mutex_);
  record_.update = update ? "yes" : "no";
}

// These setters leave pending_ alone: a new value causes no send by itself but travels with the
// next status that is sent.
#define REPORTER_TEXT_SETTER(Name, field)                 \
  void RunDataReporter::Name(const std::string& value) { \
    std::lock_guard<std::mutex> hold(mutex_);            \
    record_.field = value;                               \
  }
REPORTER_TEXT_SETTER(SetTn, tn)
REPORTER_TEXT_SETTER(SetCurVer, cur_ver)
REPORTER_TEXT_SETTER(SetTarVer, tar_ver)
REPORTER_TEXT_SETTER(SetMode, mode)
REPORTER_TEXT_SETTER(SetPMode, p_mode)
REPORTER_TEXT_SETTER(SetAction, action)
REPORTER_TEXT_SETTER(SetPath, path)
REPORTER_TEXT_SETTER(SetTid, tid)
REPORTER_TEXT_SETTER(SetUpdateMethod, update_method)
REPORTER_TEXT_SETTER(SetRetry, retry)
#undef REPORTER_TEXT_SETTER

void RunDataReporter::SetReportsOff(bool off) {
  std::lock_guard<std::mutex> hold(mutex_);
  reports_off_ = off;
}

// The other record fields, lid among them, carry over into the next run.
void RunDataReporter::ResetRunForTesting() {
  std::lock_guard<std::mutex> hold(mutex_);
  first_error_code_ = 0;
  pending_ = false;
}

int RunDataReporter::first_error_code() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return first_error_code_;
}

std::string RunDataReporter::tid() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.tid;
}

std::string RunDataReporter::tar_ver() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.tar_ver;
}

bool RunDataReporter::pending() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return pending_;
}

int64_t RunDataReporter::lid() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_.lid;
}

std::string RunDataReporter::CurrentRecordText() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return BuildRunDataRecordText(BuildRecordLocked());
}
