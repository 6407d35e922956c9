// The updater's process-wide record of how the run goes, and its only way to
// report to the remote log service. Statuses are recorded at every milestone
// and failure; at chosen moments the current one is sent as one record.
#ifndef PC_UPDATE_EXE_REPORT_RUN_DATA_REPORTER_H_
#define PC_UPDATE_EXE_REPORT_RUN_DATA_REPORTER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "pc_update_exe/report/run_data_record.h"
#include "pc_update_exe/report/update_vocabulary.h"

class RunDataReporter {
 public:
  // What the reporter reaches outside itself; tests replace it.
  struct Services {
    // The server time in milliseconds as text; empty when none could be had.
    std::function<std::string()> fetch_server_time;
    // Sets up the log service; false when it cannot be used.
    std::function<bool()> init_sdk;
    // Hands one record to the log service's logstore.
    std::function<void(const std::string& logstore, const std::string& record)> send;
    std::string guid;
    std::string os_ver;
    std::string mem_vol;
    std::string cpu_type;
  };

  // The process's reporter; the first call makes it and runs Initalize with
  // the real services (a bounded server-time request and the log service).
  static RunDataReporter* GetInstance();

  explicit RunDataReporter(Services services);
  RunDataReporter(const RunDataReporter&) = delete;
  RunDataReporter& operator=(const RunDataReporter&) = delete;

  void Initalize();

  // Records a status without sending it.
  void SetStatus(int work_status,
                 int phase,
                 int code,
                 const std::string& desc,
                 const std::string& sys_code);
  // SetStatus, then Report.
  void ReportStatus(int work_status,
                    int phase,
                    int code,
                    const std::string& desc,
                    const std::string& sys_code);
  // Sends the current record when reports are on and a status is pending.
  void Report();

  void SetWorkFlow(int workflow);
  void SetUpdateFlag(bool update);
  void SetTn(const std::string& value);
  void SetCurVer(const std::string& value);
  void SetTarVer(const std::string& value);
  void SetMode(const std::string& value);
  void SetPMode(const std::string& value);
  void SetAction(const std::string& value);
  void SetPath(const std::string& value);
  void SetTid(const std::string& value);
  void SetUpdateMethod(const std::string& value);
  void SetRetry(const std::string& value);
  void SetReportsOff(bool off);
  // Forgets the first error and any unsent status, so that one test process
  // can play several runs.
  void ResetRunForTesting();

  int first_error_code() const;
  std::string tid() const;
  std::string tar_ver() const;
  bool pending() const;
  int64_t lid() const;
  // The record as the next send would build it (without touching lid).
  std::string CurrentRecordText() const;

  static constexpr char kLogstore[] = "vorla_log";

 private:
  RunDataRecord BuildRecordLocked() const;
  bool InitALiSdkLocked();

  Services services_;
  // One lock around every field and the send: the main thread and a runner's
  // worker thread both record statuses.
  mutable std::mutex mutex_;
  RunDataRecord record_;
  bool pending_ = false;
  bool reports_off_ = true;
  bool sdk_ready_ = false;
  int64_t time_diff_ms_ = 0;
  int64_t start_ms_ = 0;
  int first_error_code_ = 0;
};

// The real services: the time service of the core settings, the log service
// through the one SLSHelper with the updater's policy.
RunDataReporter::Services MakeRunDataReporterServices();

// Server time from the time service's answer text: data.t as whole
// milliseconds; empty when the answer has none.
std::string ParseServerTimeAnswer(const std::string& body);

#endif  // PC_UPDATE_EXE_REPORT_RUN_DATA_REPORTER_H_
