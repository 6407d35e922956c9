#ifndef SRC_HTTP_HTTP_CONNECTION_WIN_H_
#define SRC_HTTP_HTTP_CONNECTION_WIN_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "src/http/http_connection.h"

namespace settings {
struct BuiltinSettings;
}

namespace Corvane {

struct HttpConnectionOptions {
  int64_t connect_timeout_ms = 10000;
  // Bound of a whole post.
  int64_t total_timeout_ms = 30000;
  // A download has no total bound; one where no byte moves for this long fails.
  int64_t low_speed_timeout_ms = 30000;
  // Answers to a post above this size fail.
  size_t max_body_bytes = 1024 * 1024;
  // Trusted CAs (a bundle file, a hashed folder); both empty use the system's store.
  std::string ca_bundle;
  std::string ca_folder;
  // When set and it turns true, a transfer in flight ends as failed.
  const std::atomic<bool>* abort = nullptr;

  // The core settings' time-outs and trust.
  static HttpConnectionOptions FromSettings(const settings::BuiltinSettings& builtins);
};

// Over the core services' one transport: no proxy ever (also when the
// environment names one), TLS by the URL's parsed scheme with verification
// always on, and time-outs on every request.
class HttpConnectionWin : public HttpConnection {
 public:
  explicit HttpConnectionWin(HttpConnectionOptions options = HttpConnectionOptions());
  ~HttpConnectionWin() override;

  bool Download(const std::string& url,
                const std::string& file_path,
                ProgressListener* listener) override;
  // With header lines, exactly those lines go out (libcurl's own Content-Type
  // and Expect are suppressed); without, the single form content type.
  std::string Post(const std::string& url,
                   const std::string& body,
                   const std::string& header_lines) override;

  // Size of the target file when the last download began.
  int64_t resume_offset() const { return resume_offset_; }

 private:
  HttpConnectionOptions options_;
  int64_t resume_offset_ = 0;
};

}  // namespace Corvane

#endif  // SRC_HTTP_HTTP_CONNECTION_WIN_H_
