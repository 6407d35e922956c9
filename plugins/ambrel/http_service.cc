#include "plugins/ambrel/http_service.h"

#include <filesystem>

namespace lib_http {

HttpService::HttpService(HttpClient* listener) : listener_(listener) {}

HttpService::~HttpService() {
  CloseFile();
}

bool HttpService::OpenFile(const std::string& path) {
  std::error_code error;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(parent, error);
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = std::fopen(path.c_str(), "wb+");
  return file_ != nullptr;
}

void HttpService::CloseFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) {
    // Buffered bytes reach the file only here; a full disk shows as a failed close.
    if (std::fclose(file_) != 0)
      write_failed_ = true;
    file_ = nullptr;
  }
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
      if (std::fclose(file_) != 0)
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
