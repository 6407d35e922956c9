#include "plugins/ambrel/http_service.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace lib_http {

HttpService::HttpService(HttpClient* listener) : listener_(listener) {}

namespace {

// Buffered bytes reach the disk only when flushed and synced; a full disk may
// show only there or at the close.
bool CloseWhole(FILE* file) {
  bool ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

HttpService::~HttpService() {
  CloseFile();
  Discard();
}

bool HttpService::OpenFile(const std::string& path) {
  std::error_code error;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(parent, error);
  // Only a file is replaced by a download; a folder (or anything else) at the
  // target is refused before any request, as a target that cannot be opened.
  const auto status = std::filesystem::symlink_status(path, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    return false;
  // A name of its own per download, so that two downloads of one target never
  // write one file, and the target keeps its old copy until the new one is whole.
  std::string partial = path + ".XXXXXX.part";
  const int fd = mkostemps(&partial[0], 5, O_CLOEXEC);
  if (fd < 0)
    return false;
  fchmod(fd, 0644);
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(partial.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = file;
  target_ = path;
  partial_ = partial;
  return true;
}

void HttpService::CloseFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) {
    if (!CloseWhole(file_))
      write_failed_ = true;
    file_ = nullptr;
  }
}

std::string HttpService::partial_path() {
  std::lock_guard<std::mutex> lock(mutex_);
  return partial_;
}

bool HttpService::Commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ || partial_.empty())
    return false;
  const bool ok = std::rename(partial_.c_str(), target_.c_str()) == 0;
  if (!ok)
    unlink(partial_.c_str());
  partial_.clear();
  return ok;
}

void HttpService::Discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!partial_.empty())
    unlink(partial_.c_str());
  partial_.clear();
}

bool HttpService::write_failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_failed_;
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
  if (file_ && !write_failed_ &&
      std::fwrite(data, 1, static_cast<size_t>(length), file_) != static_cast<size_t>(length))
    write_failed_ = true;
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
    if (file_) {
      if (!CloseWhole(file_))
        write_failed_ = true;
      file_ = nullptr;
    }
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
