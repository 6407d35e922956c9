// One GET of the HttpDNS resolver over the core services' libcurl transport:
// the whole answer body is handed to a success function, or a code to a
// failure function. 200 and 304 are success; redirects are never followed.
#ifndef SRC_HTTPDNS_CURL_REQUEST_H_
#define SRC_HTTPDNS_CURL_REQUEST_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorla {
namespace network {

class CurlRequest {
 public:
  // Answer bytes and their count; the bytes are followed by a zero byte that
  // the count leaves out.
  using SuccessFunction = std::function<void(const char* data, unsigned size)>;
  // libcurl's result code (below 100) or the HTTP status (100 and above).
  using FailureFunction = std::function<void(int code)>;

  struct Options {
    int64_t connect_timeout_ms = 10000;
    int64_t total_timeout_ms = 30000;
    // Certificates to verify https peers against; both empty use the system's
    // store. Peers are verified in every case.
    std::string ca_file;
    std::string ca_folder;
    // "host:port:address" pins, so that a name reaches a chosen address while
    // the Host header and the certificate check still use the name.
    std::vector<std::string> resolve;
    // When it becomes true, a transfer in flight stops at once.
    const std::atomic<bool>* abort = nullptr;
  };

  explicit CurlRequest(Options options);
  virtual ~CurlRequest();

  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  void Get(const std::string& url, const SuccessFunction& success, const FailureFunction& failure);
  // One transfer; exactly one of the two functions is called, on this thread,
  // before it returns.
  void Perform(const std::string& url,
               const std::vector<std::string>& header_lines,
               const SuccessFunction& success,
               const FailureFunction& failure);

  // libcurl's result code of the last transfer.
  int last_result() const { return last_result_; }

 private:
  Options options_;
  int last_result_ = 0;
};

}  // namespace network
}  // namespace vorla

#endif  // SRC_HTTPDNS_CURL_REQUEST_H_
