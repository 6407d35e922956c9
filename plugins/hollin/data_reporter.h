// The downloader's report records: each builder wraps its facts in the common
// record and hands it to the host's report delegate under "vorla_log".
#ifndef PLUGINS_HOLLIN_DATA_REPORTER_H_
#define PLUGINS_HOLLIN_DATA_REPORTER_H_

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "zarn/extension/extension_report_delegate.h"

class ExtensionContext;

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

class data_reporter {
 public:
  static data_reporter* GetInstance();

  void ReportSetDownloadConfig(const std::string& code,
                               const std::string& download_dir,
                               const std::string& unzip_dir,
                               const std::string& limit_rate,
                               const std::string& thread_number,
                               const std::string& desc);
  void ReportAddDownloadTask(const std::string& code,
                             const std::string& worklist,
                             const std::string& desc);
  void ReportStartDownload(const std::string& code, const std::string& desc);
  void ReportTaskStart(const std::string& file_name);
  void ReportTaskFinished(const std::string& code,
                          const std::string& file_name,
                          const std::string& desc);
  void ReportResumeDownload(const std::string& code, const std::string& desc);
  void ReportPatchResult(const std::string& code, const std::string& desc);
  void ReportDownloaderStatus(const std::string& downloader_status);
  void ReportCrashRecovery();

  // Builds and sends one record with |event| as lc.
  void DoDataReport(const Json::Value& event);
  int64_t CurrentTimeMs();

  // Set by the engine at initialisation; null drops records.
  void SetHost(ExtensionContext* context, zarn::extension::IExtensionReportDelegate* delegate);
  void SetGuid(const std::string& guid);
  // Page threads write these while pool threads build records.
  void SetUid(const std::string& uid);
  void SetTid(const std::string& tid);

  // Tests: the wall clock (null restores the system's) and a fresh counter
  // with "-" for uid and tid.
  void SetClockForTesting(platform::base::Clock* clock);
  void ResetForTesting();

 private:
  data_reporter();

  std::mutex m_mutex;
  ExtensionContext* m_context = nullptr;
  zarn::extension::IExtensionReportDelegate* m_reportDelegate = nullptr;
  int32_t m_lid = 0;
  std::string m_uid = "-";
  std::string m_tid = "-";
  std::string m_guid;
  platform::base::Clock* m_clock;
};

#endif  // PLUGINS_HOLLIN_DATA_REPORTER_H_
