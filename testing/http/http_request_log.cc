/*
 * Keeps the requests in one vector behind one mutex and lets other threads wait for changes to it.
 * Add and EndHold change the vector and then wake the waiters, which recount the matching entries
 * on each wake-up. Both kinds of wait share a single condition variable, so each wake-up reaches
 * all of them.
 */
#include "testing/http/http_request_log.h"

#include <utility>

namespace zarn_testing {

std::uint64_t HttpRequestLog::Add(HttpRequest request) {
  std::uint64_t sequence = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbering and appending under the same lock keeps the vector in sequence order.
    sequence = next_sequence_++;
    request.sequence = sequence;
    requests_.push_back(std::move(request));
  }
  arrived_.notify_all();
  return sequence;
}

void HttpRequestLog::EndHold(std::uint64_t sequence, bool client_closed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request may have been removed by Clear; then no entry matches and nothing is recorded.
    for (HttpRequest& request : requests_) {
      if (request.sequence == sequence) {
        request.hold_ended = true;
        request.client_closed_during_hold = client_closed;
        break;
      }
    }
  }
  arrived_.notify_all();
}

bool HttpRequestLog::WaitForHoldsEnded(const std::string& path,
                                       std::size_t count,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the first sleep, so a count that is already reached returns
  // true without waiting.
  return arrived_.wait_for(lock, timeout, [&] {
    std::size_t ended = 0;
    for (const HttpRequest& request : requests_) {
      if (request.path == path && request.hold_ended)
        ++ended;
    }
    return ended >= count;
  });
}

void HttpRequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // next_sequence_ runs on: after three requests and a clear, the next one is number 4, so a late
  // EndHold cannot hit a newer request.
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

// The caller must hold mutex_.
std::size_t HttpRequestLog::CountLocked(const std::string& path) const {
  std::size_t count = 0;
  for (const HttpRequest& request : requests_) {
    if (request.path == path)
      ++count;
  }
  return count;
}

}  // namespace zarn_testing
