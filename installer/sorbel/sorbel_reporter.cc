#include "installer/sorbel/sorbel_reporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <json/value.h>

#include "installer/sorbel/install_upload_log.h"
#include "installer/sorbel/trace_log.h"
#include "platform/base/clock.h"
#include "platform/base/json.h"
#include "platform/base/uuid.h"
#include "uploader/common/upload_md5.h"
#include "uploader/common/upload_protocol.h"

namespace app {
namespace {

platform::oss::ClientConfiguration StorageConfiguration(
    const downloader::ConnectionSettings& settings) {
  platform::oss::ClientConfiguration configuration;
  configuration.ca_bundle = settings.ca_bundle;
  configuration.ca_folder = settings.ca_folder;
  configuration.connect_timeout_ms = settings.connect_timeout_ms;
  configuration.total_timeout_ms = std::max<int64_t>(settings.total_timeout_ms, 600000);
  return configuration;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The upload file through a descriptor that no planted link or foreign file can redirect: a
// regular file of this user, reached without a symbolic link. -1 otherwise.
int OpenUploadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    sorbel::Trace("[Reporter::UploadLogFiles] cannot open %s: %s", path.c_str(),
                  std::strerror(errno));
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    sorbel::Trace("[Reporter::UploadLogFiles] %s is not a regular file of this user",
                  path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Reporter::Reporter(const upload::UploadConfig& config,
                   const downloader::ConnectionSettings& settings)
    : config_(config), connection_(settings), uploader_(StorageConfiguration(settings)) {}

bool Reporter::StartStorage() {
  return uploader_.Start();
}

void Reporter::UploadLogFiles() {
  if (!IsFolder(config_.logs)) {
    sorbel::Trace("[Reporter::UploadLogFiles] log file doesn't exit: %s", config_.logs.c_str());
    return;
  }
  std::string folder = config_.logs;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  const std::string log_path = folder + sorbel::kInstallUploadLogName;
  const std::string upload_path =
      folder + "VANTORInstallLog-" + platform::base::NewUuidV4() + "-install.log";
  // A failed move leaves nothing under the upload name; the open below then fails.
  std::rename(log_path.c_str(), upload_path.c_str());
  file_path_ = upload_path;
  const int fd = OpenUploadFile(upload_path);
  md5_.clear();
  if (fd >= 0) {
    // The digest is read through the same descriptor that is uploaded.
    bool read_error = false;
    md5_ = upload::FileMd5("/proc/self/fd/" + std::to_string(fd), &read_error);
    if (read_error)
      sorbel::Trace("[Reporter::UploadLogFiles] md5 read short: %s", upload_path.c_str());
  }
  const bool uploaded = DoUploadFile(upload_path, fd);
  sorbel::Trace("[Reporter::UploadLogFiles] log report ret= %s", uploaded ? "1" : "0");
  if (fd >= 0)
    close(fd);
  if (std::remove(upload_path.c_str()) != 0 && errno != ENOENT)
    sorbel::Trace("[Reporter::UploadLogFiles] cannot delete %s: %s", upload_path.c_str(),
                  std::strerror(errno));
}

bool Reporter::DoUploadFile(const std::string& path, int fd) {
  if (!SetOssParams(config_.server_url)) {
    sorbel::Trace("[Reporter::DoUploadFile] SetOssParams failed, server_url= %s, file_path= %s",
                  config_.server_url.c_str(), path.c_str());
    return false;
  }
  const std::string key =
      upload::MakeObjectKey(config_.type, path, platform::base::SystemClock()->NowMs());
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0 || !uploader_.PutObjectFromFd(key, fd) ||
      !SaveOssKeyToServer(key)) {
    sorbel::Trace("DoUploadFile::faile,oss_key= %s, file_path=%s", key.c_str(), path.c_str());
    return false;
  }
  return true;
}

bool Reporter::SaveOssKeyToServer(const std::string& key) {
  file_url_ = uploader_.GenerateOssUrl(key);
  if (file_url_.empty()) {
    sorbel::Trace("[Reporter::SaveOssKeyToServer] GenerateOssUrl failed");
    return false;
  }
  const upload::RegistrationFields fields =
      upload::RegistrationFieldsOf(config_, md5_, process_type_, file_url_);
  // The signed URL's query carries the security token: the trace shows the address only.
  upload::RegistrationFields traced = fields;
  traced.fileurl = upload::UrlBeforeQuery(file_url_);
  sorbel::Trace("[Reporter::SaveOssKeyToServer] body: %s",
                upload::BuildRegistrationBody(traced).c_str());
  return connection_.SaveOssKeyToServer(upload::RegistrationUrl(config_.server_url),
                                        upload::BuildRegistrationBody(fields));
}

bool Reporter::SetOssParams(const std::string& server_url) {
  if (server_url.empty())
    return false;
  const std::string answer = connection_.GetStsToken(server_url);
  upload::OssCredentials credentials;
  const upload::StsAnswer result =
      upload::ParseStsAnswer(answer, upload::StatusRule::kOptional, &credentials);
  Json::Value root;
  std::string status;
  if (platform::base::ParseJson(answer, &root) && root.isObject() && root.isMember("status"))
    upload::JsonTextForm(root["status"], &status);
  // The answer holds the storage secret and token: only its outline reaches the trace file.
  const std::string outline = "status=" + status + " bucket=" + credentials.bucket +
                              " endpoint=" + credentials.endpoint +
                              " expiration=" + credentials.expiration +
                              " length=" + std::to_string(answer.size());
  sorbel::Trace("[Reporter::SetOssParams] %s", outline.c_str());
  switch (result) {
    case upload::StsAnswer::kEmpty:
      return false;
    case upload::StsAnswer::kNotJson:
      sorbel::Trace("[Reporter::SetOssParams] oss_param parse fail!");
      return false;
    case upload::StsAnswer::kNotGranted:
      sorbel::Trace("[Reporter::SetOssParams] GetToken failed, status!=200");
      return false;
    case upload::StsAnswer::kGranted:
      break;
  }
  uploader_.SetParams(credentials);
  sorbel::Trace("[Reporter::SetOssParams] oss_bucket: %s", credentials.bucket.c_str());
  return true;
}

}  // namespace app
