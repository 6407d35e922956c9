// The one HTTP(S) transport of the core services, over libcurl's easy
// interface. Every request has connect and total time-outs, TLS peer and host
// verification is always on (a CA bundle may be named), and signals are never
// used, so it is safe from any thread.
#ifndef PLATFORM_HTTP_HTTP_TRANSPORT_H_
#define PLATFORM_HTTP_HTTP_TRANSPORT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace net {

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", "HEAD", ...
  std::string url;
  // Whole header lines, "Name: value".
  std::vector<std::string> headers;
  std::string body;
  // A body streamed from an open descriptor instead of |body|: the
  // |body_fd_length| bytes from offset |body_fd_offset|, read with pread so the
  // descriptor's own offset is neither used nor moved, and never held whole.
  // A file that yields fewer bytes fails the transfer with kHttpTransferFailed.
  int body_fd = -1;
  int64_t body_fd_offset = 0;
  int64_t body_fd_length = 0;
  int64_t connect_timeout_ms = 10000;
  int64_t total_timeout_ms = 30000;
  // CA bundle file and hashed CA folder; both empty use the system's store.
  std::string ca_bundle;
  std::string ca_folder;
  // Address pins, "host:port:address" (CURLOPT_RESOLVE), so that no name is
  // looked up for those hosts.
  std::vector<std::string> resolve;
  // When set and it becomes true, the transfer stops with kHttpAborted.
  const std::atomic<bool>* abort = nullptr;
  // Answers larger than this are cut off with kHttpBodyTooLarge (0: no limit).
  size_t max_body_bytes = 64 * 1024 * 1024;

  // Streaming and long transfers.
  // When set, the body goes here piece by piece instead of into
  // response->body (max_body_bytes does not apply). |head| holds the status
  // and headers of the answer the piece belongs to. Answering false stops the
  // transfer with kHttpAborted.
  std::function<bool(const HttpResponse& head, const char* data, size_t size)> body_sink;
  // Polled while the transfer runs (also while no byte arrives); true stops
  // it with kHttpAborted.
  std::function<bool()> should_abort;
  // A transfer slower than one byte per second for this long times out, and
  // so does one where no byte moves for this long once connected, the wait
  // for the first byte of the answer included (0: only the total time-out
  // applies).
  int64_t low_speed_timeout_ms = 0;
  // Redirects followed (0: none). The method and body are kept, and an https
  // request is never redirected to plain http.
  long max_redirects = 0;
};

struct HttpResponse {
  // 0 when an HTTP answer arrived (whatever its status), else one of the codes
  // below.
  int error = 0;
  // libcurl's own result code of the transfer (CURLE_OK is 0), for callers
  // that report it as it is.
  int curl_code = 0;
  std::string error_message;
  long status = 0;
  // Header lines of the final answer, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name, compared without regard to case; empty when absent.
  std::string GetHeader(const std::string& name) const;
};

// Result codes of PerformHttpRequest.
enum HttpError {
  kHttpOk = 0,
  kHttpInvalidRequest = 1,  // empty URL or a set-up the library refused
  kHttpConnectFailed = 2,   // name, connection or TLS failure
  kHttpTimedOut = 3,
  kHttpAborted = 4,
  kHttpBodyTooLarge = 5,
  kHttpTransferFailed = 6,  // any other transfer failure
};

// Runs one request to its end on the calling thread. Returns response->error.
int PerformHttpRequest(const HttpRequest& request, HttpResponse* response);

// libcurl's process-wide set-up, done once; PerformHttpRequest calls it too.
void EnsureCurlInitialized();

// The TLS and protocol policy every transfer of the tree follows, set on a
// given libcurl easy handle (a CURL*): peer and host verification on, against
// |ca_bundle| when it is not empty (else the system's store), and only http
// and https for the request and any redirect. Answers false when libcurl
// refused an option.
bool ApplyTransferPolicy(void* easy_handle, const std::string& ca_bundle);

}  // namespace net

#endif  // PLATFORM_HTTP_HTTP_TRANSPORT_H_
