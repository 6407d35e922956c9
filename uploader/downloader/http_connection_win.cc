/*
 * Posts the upload service's requests through the shared upload helpers and reduces the answers to
 * a bool or an int. SaveOssKeyToServer and RequestToUpload each go through PostForm, log the raw
 * answer and pass it to the matching parser; GetStsToken returns its answer unparsed and unlogged.
 * The object keeps nothing between calls but its settings.
 */
#include "uploader/downloader/http_connection_win.h"

#include <limits>
#include <utility>

#include "uploader/common/upload_protocol.h"
#include "uploader/util/upload_log.h"

namespace downloader {

HttpConnectionWin::HttpConnectionWin(ConnectionSettings settings)
    : settings_(std::move(settings)) {}

std::string HttpConnectionWin::GetStsToken(const std::string& server_url) {
  return upload::RequestStsToken(settings_, server_url);
}

std::string HttpConnectionWin::PostForm(const std::string& url, const std::string& body) {
  return upload::PostServiceForm(settings_, url, body);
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
    // No line is logged here, so the response line of SaveOssKeyToServer is the trace of an
    // unreadable answer.
    case upload::SaveAnswer::kNotJson:
      return false;
  }
  return false;
}

int HttpConnectionWin::ParseUploadResult(const std::string& answer) {
  int64_t status = upload::ParseUploadStatus(answer);
  // Clamps before the narrowing cast: with a 32-bit int, 3000000000 gives 2147483647 instead of a
  // wrapped value.
  if (status > std::numeric_limits<int>::max())
    return std::numeric_limits<int>::max();
  return static_cast<int>(status);
}

}  // namespace downloader
