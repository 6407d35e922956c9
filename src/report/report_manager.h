// The process's report services: the server time difference and its
// listeners, the trace id shared with extension child processes, and the
// report records, built and sent one at a time on an ordered worker.
#ifndef SRC_REPORT_REPORT_MANAGER_H_
#define SRC_REPORT_REPORT_MANAGER_H_

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/settings/core_settings.h"

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

namespace sls_helper {
class SLSHelper;
}

namespace util {
class OrderedWorker;
class TaskRunner;
}  // namespace util

namespace report {
class ClockWatcher;
}

class ReportManager {
 public:
  using ServerTimeCallback = std::function<void(const std::string& difference)>;

  struct Options {
    platform::base::Clock* clock = nullptr;  // null: the system clock
    int64_t retry_wait_ms = 500;             // between failed time requests
    int64_t first_wait_ms = 5000;            // longest wait for the first request
  };

  // The process-wide manager over the process settings and the process-wide
  // log-service helper.
  static ReportManager* GetInstance();
  // The process-wide manager when GetInstance has made it, else null.
  static ReportManager* ExistingInstance();
  // Makes logging's first-run hook report "install"; called before InitLogging.
  static void InstallFirstRunHook();

  ReportManager(std::shared_ptr<const settings::CoreSettings> settings,
                sls_helper::SLSHelper* sls, Options options);
  ~ReportManager();  // Shutdown()
  ReportManager(const ReportManager&) = delete;
  ReportManager& operator=(const ReportManager&) = delete;

  // Runs record tasks on |runner| (the browser's event loop) instead of the
  // manager's own worker. Null goes back to the own worker.
  void SetTaskRunner(util::TaskRunner* runner);

  // Server time.
  // Without |again|, only the first call of the process requests; the first
  // call in an extension child also starts the clock watcher.
  void RequestServerTimeDiff(bool again);
  // Server minus local milliseconds. Waits for the first request of the
  // process at most first_wait_ms.
  int64_t GetServerTimeDiff();
  // The current value at once; the first request is posted to the worker.
  int64_t GetServerTimeDiffNonBlocking();
  int AddRequestServertimecallback(ServerTimeCallback callback);
  void RemoveRequestServertimecallback(int id);
  void ClearRequestServertimecallbacks();
  // The switch "vorla-trace-id" when present and not empty, else this
  // process's own random trace id.
  std::string GetTraceId() const;
  // Posts a new request for every change of the system clock.
  bool StartClockWatcher();

  // Records (each returns at once; the record is built and sent in order on
  // the worker).
  void ReportEvent(const std::string& event_name, const Json::Value& event_value);
  void ReportProcessStart(const std::string& process_type, const std::string& start_type);
  void ReportHomePageLoad(const std::string& event_name, const std::string& url);
  void ReportUIResponseDelayed(const std::string& event_name, const std::string& pretime,
                               const std::string& curtime);
  void ReportResourceInit(int event, int error_code, const std::string& reason);
  void ReportInstall();
  void ReportUpgradeCheck(int sys_code, const std::string& code, const std::string& desc);
  void ReportOnlineCommonLog();

  // The target version the updater last announced ("tar_ver").
  static void SetTargetVersion(const std::string& version);
  static std::string GetTargetVersion();

  // Record parts.
  Json::Value BuildLogHeader(const std::string& bt, const std::string& ft, const std::string& st);
  Json::Value BuildLogContent(const std::string& event_name, const Json::Value& event_value);
  std::string BuildSystemInfo() const;

  // Runs every record posted so far, stops the clock watcher and joins the
  // manager's threads. Later records are dropped.
  void Shutdown();
  // Blocks until every record posted so far has been handed to the helper.
  void WaitUntilIdle();
  // The same for records posted to the task runner too, waiting at most
  // |timeout_ms| for it (the runner may be stuck or be the calling thread).
  // False when the wait ran out.
  bool HandOverPostedRecords(int64_t timeout_ms);

 private:
  void Post(std::function<void()> task);
  void SendRecord(const std::string& bt, const std::string& ft, const std::string& st,
                  const std::string& event_name, const Json::Value& event_value, bool flush,
                  bool upgrade_check);
  bool FetchOnce(std::string* answer);
  // Logs, once per kind, a record the log-service helper refused to send.
  void NoteRefusedSend(int result);
  void PostRequest(bool again);

  const std::shared_ptr<const settings::CoreSettings> settings_;
  sls_helper::SLSHelper* const sls_;
  platform::base::Clock* const clock_;
  const Options options_;
  const std::string own_trace_id_;

  // Set by Shutdown: the time request in flight and the retries stop.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refused_time_url_{false};
  std::atomic<bool> refused_endpoint_logged_{false};
  std::atomic<bool> refused_record_logged_{false};
  std::atomic<int64_t> server_time_diff_{0};
  std::atomic<bool> requested_{false};
  std::mutex first_mutex_;
  std::condition_variable first_done_cv_;
  bool first_done_ = false;

  std::mutex callback_lock_;
  std::map<int, ServerTimeCallback> callbacks_;
  int callback_counter_ = 0;

  std::mutex lid_lock_;
  int64_t lid_counter_ = 0;

  std::mutex runner_lock_;
  util::TaskRunner* runner_ = nullptr;
  bool shut_down_ = false;
  std::unique_ptr<util::OrderedWorker> own_worker_;
  std::unique_ptr<report::ClockWatcher> clock_watcher_;
  std::once_flag watcher_once_;
};

#endif  // SRC_REPORT_REPORT_MANAGER_H_
