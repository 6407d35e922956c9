#include "plugins/ambrel/http_service.h"

#include <filesystem>
#include <memory>
#include <utility>

namespace lib_http {

HttpService::HttpService(HttpClient* listener) : listener_(listener) {}

HttpService::~HttpService() {
  Discard();
}

bool HttpService::OpenFile(const std::string& path, const std::string& staging_folder) {
  std::error_code error;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(parent, error);
  std::filesystem::create_directories(staging_folder, error);
  // The writer refuses a target that is there but no file (a folder, a link, a device) before
  // any request. Its temporary file, a name of its own per download, lies in the staging folder:
  // two downloads of one target never write one file, and an unpack that replaces the target's
  // folder leaves it alone.
  auto file = std::make_unique<platform::base::WholeFileWriter>(path);
  file->SetTemporaryFolder(staging_folder);
  if (file->Open() != platform::base::kWholeFileOk)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = std::move(file);
  target_ = path;
  return true;
}

std::string HttpService::partial_path() {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ ? file_->temporary_path() : std::string();
}

int HttpService::Verify(const platform::base::WholeFileCheck& check) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_)
    return platform::base::kWholeFileNotOpen;
  const int result = file_->Verify(check);
  if (result != platform::base::kWholeFileOk)
    file_.reset();
  return result;
}

int HttpService::Commit(const platform::base::WholeFileCheck& check) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_)
    return platform::base::kWholeFileNotOpen;
  // An unpack may have replaced the folder the target lay in by one without it.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(target_).parent_path(), error);
  const int result = file_->Commit(check);
  file_.reset();
  return result;
}

void HttpService::Discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.reset();
}

int HttpService::request_id() {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_id_;
}

bool HttpService::TryFinish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_)
    return false;
  finished_ = true;
  return true;
}

void HttpService::MarkStarted(int request_id) {
  bool complete_now = false;
  int error = 0;
  std::string headers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request_id_ = request_id;
    started_ = true;
    if (completed_early_) {
      complete_now = true;
      error = early_error_;
      headers = early_headers_;
    }
  }
  if (complete_now) {
    std::shared_ptr<HttpService> keep_alive = shared_from_this();
    listener_->OnServiceComplete(this, error, headers);
  }
}

void HttpService::OnData(const void* data, int length) {
  if (!data || length <= 0)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed write (a full disk) is remembered by the file and fails its commit.
  if (file_)
    file_->Write(data, static_cast<size_t>(length));
}

void HttpService::OnProgress(int64_t received, int64_t total) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || finished_)
      return;
  }
  listener_->OnServiceProgress(this, received, total);
}

void HttpService::OnComplete(int error_code, const char* headers, int /*length*/) {
  // The engine may drop its reference while finishing; this call keeps the
  // object alive until it returns.
  std::shared_ptr<HttpService> keep_alive = shared_from_this();
  std::string header_text = headers ? headers : "";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      completed_early_ = true;
      early_error_ = error_code;
      early_headers_ = header_text;
      return;
    }
  }
  listener_->OnServiceComplete(this, error_code, header_text);
}

}  // namespace lib_http
