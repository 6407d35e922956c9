/*
 * Fills a transport request from the stored options, performs it on the calling thread and turns
 * the result into a callback. Get is Perform without extra header lines.
 */
#include "src/httpdns/curl_request.h"

#include <utility>

#include "platform/http/http_transport.h"

namespace vorla {
namespace network {

CurlRequest::CurlRequest(Options options) : options_(std::move(options)) {}

CurlRequest::~CurlRequest() = default;

void CurlRequest::Get(const std::string& url,
                      const SuccessFunction& success,
                      const FailureFunction& failure) {
  Perform(url, {}, success, failure);
}

void CurlRequest::Perform(const std::string& url,
                          const std::vector<std::string>& header_lines,
                          const SuccessFunction& success,
                          const FailureFunction& failure) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = header_lines;
  request.connect_timeout_ms = options_.connect_timeout_ms;
  request.total_timeout_ms = options_.total_timeout_ms;
  request.ca_bundle = options_.ca_file;
  request.ca_folder = options_.ca_folder;
  request.resolve = options_.resolve;
  request.abort = options_.abort;

  net::HttpResponse response;
  net::PerformHttpRequest(request, &response);
  // Stored before the callbacks run, so they can already read last_result().
  last_result_ = response.curl_code;
  if (response.error != net::kHttpOk) {
    // libcurl's code is preferred; the transport's own code is passed when libcurl's is 0.
    if (failure)
      failure(response.curl_code != 0 ? response.curl_code : response.error);
    return;
  }
  if (response.status == 200 || response.status == 304) {
    // An empty function is skipped, since calling one would throw. The data pointer belongs to the
    // local response, so success must copy what it wants to keep.
    if (success)
      success(response.body.c_str(), static_cast<unsigned>(response.body.size()));
    return;
  }
  if (failure)
    failure(static_cast<int>(response.status));
}

}  // namespace network
}  // namespace vorla
