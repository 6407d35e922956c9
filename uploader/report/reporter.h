// One upload pass of Dravik: the dumps one by one, or one zip of the logs,
// each put into storage, registered and framed by its records.
#ifndef UPLOADER_REPORT_REPORTER_H_
#define UPLOADER_REPORT_REPORTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

#include "uploader/common/oss_uploader.h"
#include "uploader/common/upload_config.h"
#include "uploader/downloader/http_connection_win.h"

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

namespace app {

struct ReporterSettings {
  downloader::ConnectionSettings connection;
  int64_t max_upload_attempts = 20;
  platform::base::Clock* clock = nullptr;  // null: the system clock
  // MD5 of the log zip as upload::FileMd5 gives it (null: that function); tests
  // give a file that cannot be read whole.
  std::function<std::string(const std::string& path, bool* read_error)> file_md5;
};

class Reporter {
 public:
  Reporter(const upload::UploadConfig& config, const ReporterSettings& settings);

  // Starts the storage layer; false when it cannot start.
  bool StartStorage();

  void Run();
  void UploadDumpFiles();
  void UploadLogFiles();
  bool CollectLogs(const std::string& collection);
  bool SetOssParams(const std::string& server_url);
  std::string MakeObjectKey(const std::string& path) const;
  bool UploadFileWithRetry(const std::string& key, const std::string& path);
  bool DoUploadFile(const std::string& zip, int* code, bool* failed);
  bool SaveOssKeyToServer(const std::string& key, int* code, bool* failed);

  // Records.
  Json::Value BuildBaseRecord() const;
  std::string MakeCheckCode() const;
  void ReportUploadBegin(const std::string& check_code);
  void ReportUploadEnd(const std::string& check_code, int error_code);
  bool ReportFileRecord(const std::string& signed_url);

  void DeleteLogFile(const std::string& folder);
  void DeleteUpdateLog();
  void DeleteThirdLogs();

 private:
  // (folder, delete) of a third_log entry.
  static void ThirdLogEntry(const std::string& entry, std::string* folder, bool* remove);
  int64_t NowMs() const;

  upload::UploadConfig config_;
  ReporterSettings settings_;
  downloader::HttpConnectionWin connection_;
  upload::OssUploader uploader_;
  std::string md5_;
  std::string zip_;
  std::string process_type_;
};

}  // namespace app

#endif  // UPLOADER_REPORT_REPORTER_H_
