#ifndef TESTING_HTTP_HTTP_REQUEST_LOG_H_
#define TESTING_HTTP_HTTP_REQUEST_LOG_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testing/http/http_message.h"

namespace zarn_testing {

// Every request the server has read, in arrival order. Safe to use from any thread.
class HttpRequestLog {
 public:
  // Numbers the request (HttpRequest::sequence) and returns its number.
  std::uint64_t Add(HttpRequest request);
  // Records how the hold of request `sequence` ended.
  void EndHold(std::uint64_t sequence, bool client_closed);
  void Clear();

  std::vector<HttpRequest> All() const;
  // Requests whose path (query left out) equals `path`.
  std::vector<HttpRequest> To(const std::string& path) const;
  std::size_t CountTo(const std::string& path) const;

  // Waits until at least `count` requests to `path` have arrived; false when `timeout` passes
  // first.
  bool WaitFor(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `count` held requests to `path` have ended their hold; false after `timeout`.
  bool WaitForHoldsEnded(const std::string& path,
                         std::size_t count,
                         std::chrono::milliseconds timeout) const;

 private:
  std::size_t CountLocked(const std::string& path) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<HttpRequest> requests_;
  std::uint64_t next_sequence_ = 1;
};

}  // namespace zarn_testing

#endif  // TESTING_HTTP_HTTP_REQUEST_LOG_H_
