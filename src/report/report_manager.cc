/*
 * Builds report records and hands them to the log-service helper, stamping them with server time.
 * The public report calls pack their arguments into a task, and Post queues it on the task runner
 * if one is set, else on the manager's own worker. There the header asks for the server time
 * difference, which makes the first record trigger the time request if nothing else has. A
 * successful request stores the difference and tells the listeners; a clock change queues another
 * request. Shutdown stops the requests, drains the own worker and only then refuses new tasks.
 */
#include "src/report/report_manager.h"

#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>

#include "platform/base/ascii_case.h"
#include "platform/base/clock.h"
#include "platform/base/json.h"
#include "platform/base/url.h"
#include "platform/base/uuid.h"
#include "src/device_id/machine_guid.h"
#include "platform/http/http_transport.h"
#include "src/logging/logging.h"
#include "src/report/clock_watcher.h"
#include "src/sls_helper/sls_helper.h"
#include "src/system_info/system_info.h"
#include "src/util/ordered_worker.h"

namespace {

constexpr int kTimeAttempts = 3;
// Marks the thread that is running a posted task, so GetServerTimeDiff can tell whether waiting
// for the queue would mean waiting for itself.
thread_local bool t_in_report_task = false;

// Guards TargetVersion(), which is shared by the whole process; hold it for each read and write of
// that string.
std::mutex& TargetVersionMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& TargetVersion() {
  static std::string version;
  return version;
}

// Accepts the text only if strtoll consumes it to the end: "12x" fails because parsing stops at
// the x. errno is cleared first because strtoll sets it on overflow but does not reset it on
// success.
bool ParseInt64(const std::string& text, int64_t* value) {
  if (text.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size())
    return false;
  *value = parsed;
  return true;
}

std::string Styled(const Json::Value& value) {
  return value.toStyledString();
}

}  // namespace

namespace {
std::atomic<ReportManager*> g_report_manager{nullptr};
}  // namespace

// The manager keeps the settings pointer it gets on the first call. The pointer is atomic so that
// ExistingInstance can read it without creating anything.
ReportManager* ReportManager::GetInstance() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_report_manager = new ReportManager(settings::GetCoreSettings(),
                                         sls_helper::SLSHelper::GetInstance(), Options());
  });
  return g_report_manager.load();
}

ReportManager* ReportManager::ExistingInstance() {
  return g_report_manager.load();
}

void ReportManager::InstallFirstRunHook() {
  logging::SetFirstRunHook([] { ReportManager::GetInstance()->ReportInstall(); });
}

// Null settings are replaced by defaults, so settings_ can be used without a check. |sls| may be
// null, in which case records are dropped when their task runs.
ReportManager::ReportManager(std::shared_ptr<const settings::CoreSettings> settings,
                             sls_helper::SLSHelper* sls, Options options)
    : settings_(settings ? std::move(settings) : std::make_shared<settings::CoreSettings>()),
      sls_(sls),
      clock_(options.clock ? options.clock : platform::base::SystemClock()),
      options_(options),
      own_trace_id_(platform::base::NewUuidV4()),
      own_worker_(std::make_unique<util::OrderedWorker>("report_worker")),
      clock_watcher_(std::make_unique<report::ClockWatcher>()) {}

ReportManager::~ReportManager() {
  Shutdown();
}

// Affects later posts only; tasks already queued stay where they are. Post holds the same lock
// while posting, so once this returns no Post uses the previous runner.
void ReportManager::SetTaskRunner(util::TaskRunner* runner) {
  std::lock_guard<std::mutex> lock(runner_lock_);
  runner_ = runner;
}

void ReportManager::Post(std::function<void()> task) {
  auto wrapped = [task = std::move(task)] {
    t_in_report_task = true;
    task();
    t_in_report_task = false;
  };
  // Held across the check and the post, so a task cannot slip in after shut_down_ is set. PostTask
  // must therefore queue the task and not run it inside the call: a task may itself call Post,
  // which takes this lock.
  std::lock_guard<std::mutex> lock(runner_lock_);
  if (shut_down_)
    return;
  if (runner_)
    runner_->PostTask(std::move(wrapped));
  else
    own_worker_->PostTask(std::move(wrapped));
}

// Server time ---------------------------------------------------------------

bool ReportManager::FetchOnce(std::string* answer) {
  answer->clear();
  const settings::BuiltinSettings& builtins = settings_->builtins;
  std::string url = settings_->time_stamp_server_url.empty() ? builtins.time_stamp_server_url
                                                             : settings_->time_stamp_server_url;
  // Only the configured time service is trusted, by its parsed host name and over HTTPS; a
  // URL that merely mentions it, or would carry the answer in clear, is not asked at all.
  platform::base::UrlParts parts;
  if (!platform::base::SplitUrl(url, &parts) || parts.scheme != "https" ||
      platform::base::ToLowerAscii(parts.host) != platform::base::ToLowerAscii(builtins.time_service_trusted_host)) {
    if (!refused_time_url_.exchange(true)) {
      logging::WriteLog(logging::SEVERITY_WARNING,
                        "[ReportManager::FetchOnce] time service refused, not https or not the "
                        "trusted host: " + url,
                        true, logging::kMainFileStem, logging::kMainLoggerName);
    }
    return false;
  }
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = "-";
  request.headers = {"Content-type: application/x-www-form-urlencoded"};
  request.ca_bundle = builtins.ca_bundle;
  request.connect_timeout_ms = builtins.http_connect_timeout_ms;
  request.total_timeout_ms = builtins.http_total_timeout_ms;
  request.max_body_bytes = 64 * 1024;
  // Shutdown sets it: a time service that accepts and never answers must not hold the join.
  request.abort = &stopping_;
  net::HttpResponse response;
  if (net::PerformHttpRequest(request, &response) != net::kHttpOk)
    return false;
  *answer = response.body;
  Json::Value root;
  if (!platform::base::ParseJson(response.body, &root) || !root.isObject())
    return false;
  // find takes the start and end of the key and returns null when it is absent. The accepted shape
  // is {"data":{"t":"1700000005000"}}; a "t" that is a number and not a string is refused.
  const Json::Value* data = root.find("data", "data" + 4);
  if (!data || !data->isObject())
    return false;
  const Json::Value* t = data->find("t", "t" + 1);
  if (!t || !t->isString())
    return false;
  int64_t server_ms = 0;
  if (!ParseInt64(t->asString(), &server_ms))
    return false;
  // With server time 1700000005000 and local time 1700000000000 this is 5000; adding it to the
  // local clock gives server time.
  int64_t difference = server_ms - clock_->NowMs();
  server_time_diff_ = difference;
  // The listeners run under this lock, so a callback must not add, remove or clear callbacks: the
  // mutex is not recursive.
  std::lock_guard<std::mutex> lock(callback_lock_);
  for (auto& entry : callbacks_)
    entry.second(std::to_string(difference));
  return true;
}

void ReportManager::RequestServerTimeDiff(bool again) {
  if (!again) {
    // The exchange lets one caller through, even when several arrive together. The claim is kept
    // if all attempts fail, so after that only a call with |again| asks the server.
    if (requested_.exchange(true))
      return;
    if (settings_->is_extension_child)
      StartClockWatcher();
  }
  for (int attempt = 1; attempt <= kTimeAttempts && !stopping_.load(); ++attempt) {
    std::string answer;
    if (FetchOnce(&answer) || stopping_.load())
      break;
    logging::WriteLog(logging::SEVERITY_INFO,
                      "[ReportManager::RequestServerTimeDiff] GetServerTime res: " + answer +
                          " retry times: " + std::to_string(kTimeAttempts - attempt),
                      true, logging::kMainFileStem, logging::kMainLoggerName);
    clock_->SleepMs(options_.retry_wait_ms);
  }
  if (!again) {
    // Set after failure too, so waiters are released at once and not held for the full
    // first_wait_ms. The lock keeps the change from falling between a waiter's check and its
    // sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lock(first_mutex_);
    first_done_ = true;
  }
  first_done_cv_.notify_all();
}

void ReportManager::PostRequest(bool again) {
  // Only saves a needless task. Two callers may both pass here; the exchange in
  // RequestServerTimeDiff settles which one asks.
  if (!again && requested_.load())
    return;
  Post([this, again] { RequestServerTimeDiff(again); });
}

int64_t ReportManager::GetServerTimeDiff() {
  {
    std::lock_guard<std::mutex> lock(first_mutex_);
    if (first_done_)
      return server_time_diff_.load();
  }
  if (t_in_report_task) {
    // On the worker itself: waiting for a task queued behind this one would
    // only run out the wait, so ask here.
    RequestServerTimeDiff(false);
  } else {
    PostRequest(false);
  }
  // After a request made on this thread, the condition already holds and the wait ends at once. If
  // the time runs out, the stored value is returned, which is 0 until a request has succeeded.
  std::unique_lock<std::mutex> lock(first_mutex_);
  first_done_cv_.wait_for(lock, std::chrono::milliseconds(options_.first_wait_ms),
                          [this] { return first_done_; });
  return server_time_diff_.load();
}

int64_t ReportManager::GetServerTimeDiffNonBlocking() {
  PostRequest(false);
  return server_time_diff_.load();
}

// Ids start at 1, so 0 can mean that an empty callback was refused. A new listener is not told the
// current difference; it hears of the next successful request.
int ReportManager::AddRequestServertimecallback(ServerTimeCallback callback) {
  if (!callback)
    return 0;
  std::lock_guard<std::mutex> lock(callback_lock_);
  callbacks_[++callback_counter_] = std::move(callback);
  return callback_counter_;
}

// Waits for a round of callbacks in progress, so once this returns the removed callback is neither
// running nor called again.
void ReportManager::RemoveRequestServertimecallback(int id) {
  std::lock_guard<std::mutex> lock(callback_lock_);
  callbacks_.erase(id);
}

void ReportManager::ClearRequestServertimecallbacks() {
  std::lock_guard<std::mutex> lock(callback_lock_);
  callbacks_.clear();
}

std::string ReportManager::GetTraceId() const {
  std::string from_switch = settings_->switches.GetSwitchValue("vorla-trace-id");
  return from_switch.empty() ? own_trace_id_ : from_switch;
}

// Returns true only from the call that started the watcher; later calls do nothing and return
// false. The callback just posts, so the network request runs on the task thread and does not hold
// up the watcher.
bool ReportManager::StartClockWatcher() {
  bool started = false;
  std::call_once(watcher_once_, [this, &started] {
    started = clock_watcher_->Start([this] { PostRequest(true); });
  });
  return started;
}

// Records -------------------------------------------------------------------

Json::Value ReportManager::BuildLogHeader(const std::string& bt, const std::string& ft,
                                          const std::string& st) {
  Json::Value header(Json::objectValue);
  header["bl"] = settings_->sls_report_bl;
  header["bt"] = bt;
  header["ft"] = ft;
  header["st"] = st;
  // Kind "0" has the fixed id "0" and kind "4" takes the next number, 1 for the first record;
  // other kinds get no "lid".
  if (bt == "0") {
    header["lid"] = "0";
  } else if (bt == "4") {
    std::lock_guard<std::mutex> lock(lid_lock_);
    header["lid"] = Json::Int64(++lid_counter_);
  }
  header["tid"] = GetTraceId();
  header["uid"] = "-";
  header["pid"] = "-";
  header["guid"] = base::guid::GetDeviceGuid();
  // Fetched before the clock is read, because this call can block on the time request and the
  // stamp should not be older by that wait. A local time of 1000 with a difference of -200 gives
  // "800".
  int64_t difference = GetServerTimeDiff();
  header["stime"] = std::to_string(static_cast<uint64_t>(clock_->NowMs() + difference));
  header["log_ver"] = "1";
  return header;
}

Json::Value ReportManager::BuildLogContent(const std::string& event_name,
                                           const Json::Value& event_value) {
  Json::Value content(Json::objectValue);
  if (event_value.isObject()) {
    content = event_value;
  } else if (!event_value.isNull()) {
    LOG(WARNING) << "[ReportManager::BuildLogContent] event " << event_name
                 << " has a value that is not an object; sent without it";
  }
  // Written after the event's own fields, so these three win over event keys of the same name. A
  // null event value leaves just these fields, without a warning.
  content["platform"] = "win";
  content["client_type"] = settings_->sls_report_client_id;
  content["client_version"] = settings_->program_version;
  Json::Value lc(Json::objectValue);
  lc["event_name"] = event_name;
  lc["event_content"] = content;
  return lc;
}

std::string ReportManager::BuildSystemInfo() const {
  Json::Value info(Json::objectValue);
  info["os_type"] = "win";
  info["os_ver"] = util::GetOsVersion();
  info["cpu_type"] = util::GetCpuType();
  info["gpu_type"] = util::GetGpuName();
  info["mem_vol"] = std::to_string(static_cast<int64_t>(util::GetTotalMemoryMB()));
  info["term_type"] = "1";
  info["term_ver"] = "-";
  info["app_ver"] = settings_->program_version;
  info["client_id"] = settings_->sls_report_client_id;
  return platform::base::WriteCompactJson(info) + "\n";
}

void ReportManager::SendRecord(const std::string& bt, const std::string& ft,
                               const std::string& st, const std::string& event_name,
                               const Json::Value& event_value, bool flush, bool upgrade_check) {
  // Checked before the header is built, so a record dropped here does not use up a "lid" number.
  if (!sls_ || sls_->InitEnv() != 0)
    return;
  Json::Value record = BuildLogHeader(bt, ft, st);
  Json::Value lc = BuildLogContent(event_name, event_value);
  // These fields go beside "event_name" in "lc", not inside "event_content".
  if (upgrade_check) {
    lc["g_status"] = "wip";
    lc["mode"] = "checkupdate";
    lc["cur_ver"] = settings_->program_version;
    lc["tar_ver"] = GetTargetVersion();
  }
  record["lc"] = lc;
  NoteRefusedSend(sls_->SendLog("vorla_log", Styled(record), flush));
}

void ReportManager::NoteRefusedSend(int result) {
  // 3: the log service's endpoint is not https; 4: the record key or IV cannot encrypt.
  if (result != 3 && result != 4)
    return;
  // One flag per kind, so a refused endpoint does not hide a later encryption failure.
  std::atomic<bool>& logged = result == 3 ? refused_endpoint_logged_ : refused_record_logged_;
  if (logged.exchange(true))
    return;
  logging::WriteLog(logging::SEVERITY_WARNING,
                    result == 3 ? "[ReportManager] log service refused, its endpoint is not https"
                                : "[ReportManager] records not sent, they cannot be encrypted",
                    true, logging::kMainFileStem, logging::kMainLoggerName);
}

void ReportManager::ReportEvent(const std::string& event_name, const Json::Value& event_value) {
  // The task captures copies, since it may run after the caller's arguments are gone.
  Post([this, event_name, event_value] {
    SendRecord("4", "5", "2", event_name, event_value, false, false);
  });
}

void ReportManager::ReportProcessStart(const std::string& process_type,
                                       const std::string& start_type) {
  Json::Value value(Json::objectValue);
  value["process_type"] = process_type;
  value["process_start_type"] = start_type;
  ReportEvent("start", value);
}

void ReportManager::ReportHomePageLoad(const std::string& event_name, const std::string& url) {
  Json::Value value(Json::objectValue);
  value["url"] = url;
  ReportEvent(event_name, value);
}

void ReportManager::ReportUIResponseDelayed(const std::string& event_name,
                                            const std::string& pretime,
                                            const std::string& curtime) {
  Json::Value value(Json::objectValue);
  value["pretime"] = pretime;
  value["curtime"] = curtime;
  ReportEvent(event_name, value);
}

void ReportManager::ReportResourceInit(int event, int error_code, const std::string& reason) {
  Json::Value value(Json::objectValue);
  value["event"] = event;
  value["error_code"] = error_code;
  value["reason"] = reason;
  ReportEvent("resource_init", value);
}

void ReportManager::ReportInstall() {
  ReportEvent("install", Json::Value());
}

void ReportManager::ReportUpgradeCheck(int sys_code, const std::string& code,
                                       const std::string& desc) {
  Json::Value value(Json::objectValue);
  value["code"] = code;
  value["sys_code"] = sys_code;
  value["desc"] = desc;
  // Uses kind "4", so it shares the "lid" sequence with ordinary events, but asks the helper to
  // flush. The target version is read when the task runs, not when it is posted.
  Post([this, value] { SendRecord("4", "3", "2", "upgrade_check", value, true, true); });
}

void ReportManager::ReportOnlineCommonLog() {
  Post([this] {
    if (!sls_ || sls_->InitEnv() != 0)
      return;
    Json::Value record = BuildLogHeader("0", "1", "1");
    // BuildSystemInfo returns JSON text, so "lc" is a string here, where SendRecord stores an
    // object.
    record["lc"] = BuildSystemInfo();
    NoteRefusedSend(
        sls_->SendLog("online_common_log", platform::base::WriteCompactJson(record), false));
  });
}

void ReportManager::SetTargetVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(TargetVersionMutex());
  TargetVersion() = version;
}

std::string ReportManager::GetTargetVersion() {
  std::lock_guard<std::mutex> lock(TargetVersionMutex());
  return TargetVersion();
}

void ReportManager::Shutdown() {
  // Set first, so a time request in flight aborts and the worker can be joined soon. The watcher
  // stops next, so that it posts no more requests while the worker drains.
  stopping_ = true;
  clock_watcher_->Stop();
  {
    std::lock_guard<std::mutex> lock(runner_lock_);
    if (shut_down_)
      return;
  }
  // Called without runner_lock_, which draining tasks need in order to post. Only the own worker
  // is drained; HandOverPostedRecords is the call that waits for records on a task runner.
  own_worker_->Stop();  // runs what is queued; its tasks may still post
  std::lock_guard<std::mutex> lock(runner_lock_);
  shut_down_ = true;
}

void ReportManager::WaitUntilIdle() {
  own_worker_->WaitUntilIdle();
}

bool ReportManager::HandOverPostedRecords(int64_t timeout_ms) {
  util::TaskRunner* runner = nullptr;
  {
    // Only the pointer is copied under the lock; waiting with it held would block tasks that post.
    std::lock_guard<std::mutex> lock(runner_lock_);
    runner = runner_;
  }
  bool handed_over = true;
  if (runner) {
    // The runner runs its tasks in order, so the marker runs after every
    // record posted before it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> marker = done->get_future();
    if (runner->PostTask([done] { done->set_value(); }))
      handed_over = marker.wait_for(std::chrono::milliseconds(timeout_ms)) ==
                    std::future_status::ready;
  }
  // Done with a runner too, as records posted before SetTaskRunner may still be queued here.
  // |timeout_ms| does not limit this wait.
  own_worker_->WaitUntilIdle();
  return handed_over;
}
