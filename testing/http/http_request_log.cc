#include "testing/http/http_request_log.h"

#include <utility>

namespace testing {

void HttpRequestLog::Add(HttpRequest request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  arrived_.notify_all();
}

void HttpRequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

std::vector<HttpRequest> HttpRequestLog::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<HttpRequest> HttpRequestLog::To(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HttpRequest> matching;
  for (const HttpRequest& request : requests_) {
    if (request.path == path)
      matching.push_back(request);
  }
  return matching;
}

std::size_t HttpRequestLog::CountTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(path);
}

bool HttpRequestLog::WaitFor(const std::string& path,
                             std::size_t count,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return CountLocked(path) >= count; });
}

std::size_t HttpRequestLog::CountLocked(const std::string& path) const {
  std::size_t count = 0;
  for (const HttpRequest& request : requests_) {
    if (request.path == path)
      ++count;
  }
  return count;
}

}  // namespace testing
