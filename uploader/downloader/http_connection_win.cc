#include "uploader/downloader/http_connection_win.h"

#include <limits>
#include <utility>

#include "src/http/http_transport.h"
#include "uploader/common/upload_protocol.h"
#include "uploader/util/upload_log.h"

namespace downloader {

HttpConnectionWin::HttpConnectionWin(ConnectionSettings settings)
    : settings_(std::move(settings)) {}

std::string HttpConnectionWin::Post(const std::string& url,
                                    const std::vector<std::string>& headers,
                                    const std::string& body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = headers;
  request.headers.push_back("Expect:");
  request.body = body;
  request.connect_timeout_ms = settings_.connect_timeout_ms;
  request.total_timeout_ms = settings_.total_timeout_ms;
  request.ca_bundle = settings_.ca_bundle;
  request.ca_folder = settings_.ca_folder;
  request.max_body_bytes = 1024 * 1024;
  net::HttpResponse response;
  if (net::PerformHttpRequest(request, &response) != net::kHttpOk)
    return std::string();
  return response.body;
}

std::string HttpConnectionWin::GetStsToken(const std::string& server_url) {
  if (server_url.empty())
    return std::string();
  return Post(upload::StsTokenUrl(server_url), upload::StsTokenHeaders(settings_.signing_key),
              std::string());
}

std::string HttpConnectionWin::PostForm(const std::string& url, const std::string& body) {
  if (url.empty() || body.empty())
    return std::string();
  return Post(url, {"Content-type: application/x-www-form-urlencoded"}, body);
}

bool HttpConnectionWin::SaveOssKeyToServer(const std::string& url, const std::string& body) {
  std::string answer = PostForm(url, body);
  app::LogWrite(1, "HttpConnectionWin::SaveOssKeyToServer response: " + answer);
  return ParseSaveResult(answer);
}

int HttpConnectionWin::RequestToUpload(const std::string& url, const std::string& body) {
  std::string answer = PostForm(url, body);
  app::LogWrite(1, "HttpConnectionWin::RequestToUpload response: " + answer);
  return ParseUploadResult(answer);
}

bool HttpConnectionWin::ParseSaveResult(const std::string& answer) {
  switch (upload::ParseSaveAnswer(answer)) {
    case upload::SaveAnswer::kAccepted:
      app::LogWrite(1, "HttpConnectionWin::SaveOssKeyToServer success");
      return true;
    case upload::SaveAnswer::kRejected:
      app::LogWrite(1, "HttpConnectionWin::SaveOssKeyToServer fail");
      return false;
    case upload::SaveAnswer::kNotJson:
      return false;
  }
  return false;
}

int HttpConnectionWin::ParseUploadResult(const std::string& answer) {
  int64_t status = upload::ParseUploadStatus(answer);
  if (status > std::numeric_limits<int>::max())
    return std::numeric_limits<int>::max();
  return static_cast<int>(status);
}

}  // namespace downloader
