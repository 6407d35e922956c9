/*
 * Turns the library's string-based calls into net::HttpRequest values, filling time-outs, trust
 * settings and the abort flag from options_. Post makes one request and reduces every failure to
 * an empty string. Download leaves the range and file handling to net::DownloadResumable and keeps
 * the resume offset for its getter.
 */
#include "src/http/http_connection_win.h"

#include <utility>
#include <vector>

#include "platform/http/http_transport.h"
#include "src/http/resumable_download.h"
#include "src/settings/builtin_settings.h"

namespace Corvane {

namespace {

// CR LF-ended lines, as one text, into separate lines; blank ones are dropped.
std::vector<std::string> SplitHeaderLines(const std::string& text) {
  // The last line may lack its ending: "A:1\r\n\r\nB:2" gives "A:1" and "B:2". There |end| becomes
  // the text's size, and |start| moves past it and ends the loop.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty())
      lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// |abort| and |max_body_bytes| do not come from the settings and keep their defaults; a caller who
// wants others sets them on the result.
HttpConnectionOptions HttpConnectionOptions::FromSettings(
    const settings::BuiltinSettings& builtins) {
  HttpConnectionOptions options;
  options.connect_timeout_ms = builtins.http_connect_timeout_ms;
  options.total_timeout_ms = builtins.http_total_timeout_ms;
  options.low_speed_timeout_ms = builtins.low_speed_timeout_ms;
  options.ca_bundle = builtins.ca_bundle;
  options.ca_folder = builtins.ca_folder;
  return options;
}

HttpConnectionWin::HttpConnectionWin(HttpConnectionOptions options)
    : options_(std::move(options)) {}

HttpConnectionWin::~HttpConnectionWin() = default;

bool HttpConnectionWin::Download(const std::string& url,
                                 const std::string& file_path,
                                 ProgressListener* listener) {
  if (url.empty() || file_path.empty())
    return false;
  net::HttpRequest base;
  base.url = url;
  base.connect_timeout_ms = options_.connect_timeout_ms;
  // The stall limit bounds a download; a total bound would cut off a large
  // file on a slow but moving line. A month stands for "none".
  base.total_timeout_ms = 31LL * 24 * 3600 * 1000;
  base.low_speed_timeout_ms = options_.low_speed_timeout_ms;
  base.ca_bundle = options_.ca_bundle;
  base.ca_folder = options_.ca_folder;
  // Only the pointer is handed on, so the flag has to outlive the call.
  base.abort = options_.abort;
  // Stays empty without a listener; DownloadResumable tests for that before it reports.
  std::function<void(int)> progress;
  if (listener)
    progress = [listener](int percent) { listener->OnProgress(percent); };
  net::ResumableDownloadResult result = net::DownloadResumable(base, file_path, progress);
  // Stored for a failed download too. A call turned away above for an empty argument leaves the
  // earlier value.
  resume_offset_ = result.resume_offset;
  return result.ok;
}

std::string HttpConnectionWin::Post(const std::string& url,
                                    const std::string& body,
                                    const std::string& header_lines) {
  if (url.empty() || body.empty())
    return std::string();
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = body;
  request.connect_timeout_ms = options_.connect_timeout_ms;
  request.total_timeout_ms = options_.total_timeout_ms;
  request.ca_bundle = options_.ca_bundle;
  request.ca_folder = options_.ca_folder;
  request.abort = options_.abort;
  request.max_body_bytes = options_.max_body_bytes;
  std::vector<std::string> lines = SplitHeaderLines(header_lines);
  if (lines.empty()) {
    request.headers = {"Content-type: application/x-www-form-urlencoded"};
  } else {
    request.headers = std::move(lines);
    // A bare "Name:" removes the header libcurl would add on its own.
    request.headers.push_back("Content-Type:");
    // Otherwise libcurl may send "Expect: 100-continue" with a larger post and hold the body back
    // while it waits for the server's go-ahead.
    request.headers.push_back("Expect:");
  }
  net::HttpResponse response;
  // kHttpOk speaks of the transfer and not of the status, so a 404 page is returned like any other
  // body. An empty answer and a failed request look alike to the caller.
  if (net::PerformHttpRequest(request, &response) != net::kHttpOk)
    return std::string();
  return response.body;
}

}  // namespace Corvane
