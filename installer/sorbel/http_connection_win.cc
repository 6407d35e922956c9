/*
 * Carries the installer's HTTP calls, using one set of connection settings for all of them. Token
 * requests and form posts go to the shared upload protocol, and SaveOssKeyToServer chains PostForm
 * and ParseSaveResult. GetRequest instead fills in a transport request itself and reduces the
 * outcome to true or false, leaving the details to the trace.
 */
#include "installer/sorbel/http_connection_win.h"

#include <utility>

#include "installer/sorbel/trace_log.h"
#include "platform/http/http_transport.h"
#include "uploader/common/upload_protocol.h"

namespace downloader {
namespace {

bool HasHttpScheme(const std::string& url) {
  return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}

}  // namespace

HttpConnectionWin::HttpConnectionWin(ConnectionSettings settings)
    : settings_(std::move(settings)) {}

std::string HttpConnectionWin::GetStsToken(const std::string& server_url) {
  return upload::RequestStsToken(settings_, server_url);
}

bool HttpConnectionWin::SaveOssKeyToServer(const std::string& url, const std::string& body) {
  const std::string answer = PostForm(url, body);
  sorbel::Trace("HttpConnectionWin::SaveOssKeyToServer response: %s", answer.c_str());
  return ParseSaveResult(answer);
}

std::string HttpConnectionWin::PostForm(const std::string& url, const std::string& body) {
  return upload::PostServiceForm(settings_, url, body);
}

// Only an accepted answer gives true. One that is not JSON gets no trace here; SaveOssKeyToServer
// has already traced its text.
bool HttpConnectionWin::ParseSaveResult(const std::string& answer) {
  switch (upload::ParseSaveAnswer(answer)) {
    case upload::SaveAnswer::kAccepted:
      sorbel::Trace("HttpConnectionWin::SaveOssKeyToServer success");
      return true;
    case upload::SaveAnswer::kRejected:
      sorbel::Trace("HttpConnectionWin::SaveOssKeyToServer fail");
      return false;
    case upload::SaveAnswer::kNotJson:
      return false;
  }
  // Reached only for a value outside the enumerators, which counts as a failure.
  return false;
}

// True means that the transport reported success; neither the status nor the body of the response
// is looked at here.
bool HttpConnectionWin::GetRequest(const std::string& url) {
  if (!HasHttpScheme(url)) {
    // No transfer has taken place yet, so the transport's own constant is traced instead of a
    // libcurl code.
    sorbel::Trace("GetRequest():WinHttpCrackUrl failed, ec= %d", net::kHttpInvalidRequest);
    return false;
  }
  net::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.connect_timeout_ms = settings_.connect_timeout_ms;
  request.total_timeout_ms = settings_.total_timeout_ms;
  request.ca_bundle = settings_.ca_bundle;
  request.ca_folder = settings_.ca_folder;
  // Caps the answer at 1 MiB, as the body is not used.
  request.max_body_bytes = 1024 * 1024;
  net::HttpResponse response;
  const int result = net::PerformHttpRequest(request, &response);
  if (result == net::kHttpOk)
    return true;
  // Each failure is traced under the step it stands for, with libcurl's own code.
  switch (result) {
    case net::kHttpInvalidRequest:
      sorbel::Trace("GetRequest():WinHttpOpen failed, ec= %d", response.curl_code);
      break;
    case net::kHttpConnectFailed:
      sorbel::Trace("GetRequest():WinHttpConnect failed, ec= %d", response.curl_code);
      break;
    // Timeouts and aborts share one trace text, so only the code tells them apart.
    case net::kHttpTimedOut:
    case net::kHttpAborted:
      sorbel::Trace("GetRequest():WinHttpSendRequest failed, ec= %d", response.curl_code);
      break;
    default:
      sorbel::Trace("GetRequest():WinHttpReceiveResponse failed, ec= %d", response.curl_code);
      break;
  }
  return false;
}

}  // namespace downloader
