#ifndef TESTING_HTTP_TESTS_CURL_CLIENT_H_
#define TESTING_HTTP_TESTS_CURL_CLIENT_H_

#include <curl/curl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/http/http_message.h"

namespace zarn_testing {

struct CurlRequest {
  std::string url;
  std::string method = "GET";  // HEAD asks without a body
  std::vector<std::string> headers;
  std::optional<std::string> body;
  bool chunked_body = false;  // send `body` with Transfer-Encoding: chunked
  std::string ca_file;        // when set, the peer is verified against it alone
  std::vector<std::string> resolve;
  long timeout_ms = 5000;
  // When set, asked while the transfer runs: true gives up (CURLE_ABORTED_BY_CALLBACK) and
  // closes the connection, at a moment the test chooses rather than after a time.
  std::function<bool()> give_up;
};

struct CurlResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  int body_pieces = 0;  // calls of the write callback
  HttpHeaders headers;  // of the final answer
  curl_off_t content_length = -1;
  long new_connections = 0;

  std::string Header(const std::string& name) const { return FindHttpHeader(headers, name); }
};

// One easy handle; requests through the same client may reuse its connection.
class CurlClient {
 public:
  CurlClient();
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  CurlResult Perform(const CurlRequest& request);

 private:
  CURL* easy_;
};

CurlResult CurlPerform(const CurlRequest& request);

}  // namespace zarn_testing

#endif  // TESTING_HTTP_TESTS_CURL_CLIENT_H_
