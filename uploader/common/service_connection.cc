/*
 * Sends POST requests to the upload service and hands back the body alone. RequestStsToken and
 * PostServiceForm check their input, add the URL or headers their request needs and pass it to
 * PostToService, which does the exchange.
 */
#include "uploader/common/service_connection.h"

#include "platform/http/http_transport.h"
#include "uploader/common/upload_protocol.h"

namespace upload {

std::string PostToService(const ConnectionSettings& settings,
                          const std::string& url,
                          const std::vector<std::string>& headers,
                          const std::string& body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = headers;
  request.headers.push_back("Expect:");
  request.body = body;
  request.connect_timeout_ms = settings.connect_timeout_ms;
  request.total_timeout_ms = settings.total_timeout_ms;
  request.ca_bundle = settings.ca_bundle;
  request.ca_folder = settings.ca_folder;
  request.max_body_bytes = 1024 * 1024;
  net::HttpResponse response;
  // A failed exchange looks like an empty answer to the caller. The response's status is not read
  // here, so callers judge by the body.
  if (net::PerformHttpRequest(request, &response) != net::kHttpOk)
    return std::string();
  return response.body;
}

std::string RequestStsToken(const ConnectionSettings& settings, const std::string& server_url) {
  // Without this check ServiceUrl would turn the empty server into a URL that starts with "/tool"
  // and names no host.
  if (server_url.empty())
    return std::string();
  return PostToService(settings, StsTokenUrl(server_url), StsTokenHeaders(settings.signing_key),
                       std::string());
}

std::string PostServiceForm(const ConnectionSettings& settings,
                            const std::string& url,
                            const std::string& body) {
  if (url.empty() || body.empty())
    return std::string();
  return PostToService(settings, url, {"Content-type: application/x-www-form-urlencoded"}, body);
}

}  // namespace upload
