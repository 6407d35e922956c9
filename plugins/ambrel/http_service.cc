#include "plugins/ambrel/http_service.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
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
  // Only a file is replaced by a download; a folder (or anything else) at the
  // target is refused before any request, as a target that cannot be opened.
  const auto status = std::filesystem::symlink_status(path, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    return false;
  std::filesystem::create_directories(staging_folder, error);
  // A name of its own per download, so that two downloads of one target never
  // write one file, and the target keeps its old copy until the new one is
  // whole. The name is short whatever the target's length.
  std::string staged = staging_folder + "/download.XXXXXX";
  const int fd = mkostemp(&staged[0], O_CLOEXEC);
  if (fd < 0)
    return false;
  close(fd);
  auto file = std::make_unique<platform::base::WholeFileWriter>(staged);
  if (file->Open() != platform::base::kWholeFileOk) {
    unlink(staged.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = std::move(file);
  target_ = path;
  staged_ = staged;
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
  int result = file_->Commit(check);
  file_.reset();
  if (result == platform::base::kWholeFileOk) {
    // An unpack may have replaced the folder the target lay in by one without it.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(target_).parent_path(), error);
    if (rename(staged_.c_str(), target_.c_str()) != 0)
      result = platform::base::kWholeFileRenameFailed;
  }
  if (result != platform::base::kWholeFileOk)
    unlink(staged_.c_str());
  staged_.clear();
  return result;
}

void HttpService::Discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.reset();
  if (!staged_.empty())
    unlink(staged_.c_str());
  staged_.clear();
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
