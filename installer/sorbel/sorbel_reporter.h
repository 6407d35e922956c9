// One install log upload: the install upload log renamed to a fresh upload file, put into
// storage once, and registered with the install API server.
#ifndef INSTALLER_SORBEL_SORBEL_REPORTER_H_
#define INSTALLER_SORBEL_SORBEL_REPORTER_H_

#include <string>

#include "installer/sorbel/http_connection_win.h"
#include "uploader/common/oss_uploader.h"
#include "uploader/common/upload_config.h"

namespace app {

class Reporter {
 public:
  Reporter(const upload::UploadConfig& config, const downloader::ConnectionSettings& settings);

  // Starts the storage layer; false when it cannot start.
  bool StartStorage();

  void UploadLogFiles();
  // One attempt: credentials, put of the open upload file, registration.
  bool DoUploadFile(const std::string& path, int fd);
  bool SaveOssKeyToServer(const std::string& key);
  bool SetOssParams(const std::string& server_url);

  // The signed URL of the latest registration attempt; empty when nothing was signed.
  const std::string& file_url() const { return file_url_; }

 private:
  upload::UploadConfig config_;
  downloader::HttpConnectionWin connection_;
  upload::OssUploader uploader_;
  std::string file_path_;
  std::string md5_;
  std::string process_type_;
  std::string file_url_;
};

}  // namespace app

#endif  // INSTALLER_SORBEL_SORBEL_REPORTER_H_
