#include "plugins/ambrel/http_connection_win.h"

#include <curl/curl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/http/http_transport.h"

namespace lib_http {

namespace {

constexpr long kMaxRedirects = 5;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The scheme of the parsed URL, lower case; "" when it does not parse. Only
// the parsed scheme decides on TLS, never "https" somewhere in the text.
std::string ParsedScheme(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::string();
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return std::string();
  std::string result = scheme;
  curl_free(scheme);
  return result;
}

// The request both operations share; false for a URL that is not http or https.
bool PrepareRequest(const std::string& url,
                    const ConnectionSettings& settings,
                    net::HttpRequest* request) {
  std::string scheme = ParsedScheme(url);
  if (scheme != "http" && scheme != "https")
    return false;
  request->url = url;
  request->connect_timeout_ms = settings.connect_timeout_ms;
  request->low_speed_timeout_ms = settings.low_speed_timeout_ms;
  request->total_timeout_ms = settings.total_timeout_ms;
  request->ca_bundle = settings.ca_file;
  request->ca_folder = settings.ca_folder;
  request->max_redirects = kMaxRedirects;
  return true;
}

struct DownloadState {
  FILE* file = nullptr;
  HttpConnection::Client* client = nullptr;
  uint64_t offset = 0;     // bytes kept from before this call
  uint64_t received = 0;   // body bytes of this call
  int64_t remaining = -1;  // this answer's length, -1 when unknown
  bool started = false;    // status examined, file prepared
  bool refused = false;    // a status that is no content
  bool write_failed = false;
  int reported = 0;
};

int64_t ContentLength(const net::HttpResponse& head) {
  std::string text = head.GetHeader("Content-Length");
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::strtoll(text.c_str(), nullptr, 10);
}

// Decides on the first body bytes (and again after the transfer for an empty
// body) what the answer means for the file.
bool PrepareFile(DownloadState* state, const net::HttpResponse& head) {
  if (state->started)
    return !state->refused;
  state->started = true;
  if (head.status == 206) {
    // Appended after what is present; the file was opened for appending.
  } else if (head.status == 200) {
    // The server ignored the range: the answer is the whole file.
    std::fflush(state->file);
    if (ftruncate(fileno(state->file), 0) != 0) {
      state->write_failed = true;
      return false;
    }
    std::fseek(state->file, 0, SEEK_SET);
    state->offset = 0;
  } else {
    state->refused = true;
    return false;
  }
  state->remaining = ContentLength(head);
  return true;
}

void ReportProgress(DownloadState* state) {
  if (!state->client || state->remaining <= 0)
    return;
  uint64_t whole = state->offset + static_cast<uint64_t>(state->remaining);
  uint64_t have = state->offset + state->received;
  int percent = static_cast<int>(have * 100 / whole);
  if (percent > 100)
    percent = 100;
  if (percent > state->reported) {
    state->reported = percent;
    state->client->OnProgress(percent);
  }
}

bool OnBody(DownloadState* state, const net::HttpResponse& head, const char* data, size_t size) {
  if (state->client && state->client->IsCancelled())
    return false;
  if (!PrepareFile(state, head))
    return false;
  if (std::fwrite(data, 1, size, state->file) != size) {
    state->write_failed = true;
    return false;
  }
  state->received += size;
  ReportProgress(state);
  return true;
}

}  // namespace

HttpConnectionWin::HttpConnectionWin(ConnectionSettings settings)
    : settings_(std::move(settings)) {
  net::EnsureCurlInitialized();
}

HttpConnectionWin::~HttpConnectionWin() = default;

bool HttpConnectionWin::Download(const std::string& url, const std::string& path, Client* client) {
  net::HttpRequest request;
  if (url.empty() || path.empty() || !PrepareRequest(url, settings_, &request))
    return false;
  FILE* file = std::fopen(path.c_str(), "ab+");
  if (!file)
    return false;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  DownloadState state;
  state.file = file;
  state.client = client;
  state.offset = size > 0 ? static_cast<uint64_t>(size) : 0;
  resume_offset_ = static_cast<uint32_t>(state.offset);

  // A fresh file asks for the whole answer; a partial one for the rest.
  if (state.offset > 0)
    request.headers.push_back("Range: bytes=" + std::to_string(state.offset) + "-");
  request.body_sink = [&state](const net::HttpResponse& head, const char* data, size_t bytes) {
    return OnBody(&state, head, data, bytes);
  };
  if (client)
    request.should_abort = [client] { return client->IsCancelled(); };
  request.abort = settings_.abort;
  net::HttpResponse response;
  int result = net::PerformHttpRequest(request, &response);

  bool ok = result == net::kHttpOk && !state.write_failed;
  if (ok && !PrepareFile(&state, response))  // an answer without body bytes
    ok = false;
  if (ok && state.remaining >= 0 && state.received != static_cast<uint64_t>(state.remaining))
    ok = false;
  if (state.refused) {
    // An error answer is no content: the partial file would only resume into
    // garbage, so the next attempt starts afresh.
    std::fflush(file);
    if (ftruncate(fileno(file), 0) != 0)
      ok = false;
  }
  // The disk may refuse buffered bytes only when they are flushed: a file
  // answered as downloaded has reached it.
  if (std::fflush(file) != 0 || fsync(fileno(file)) != 0)
    ok = false;
  if (std::fclose(file) != 0)
    ok = false;
  if (ok && client && state.reported < 100 && state.remaining < 0)
    client->OnProgress(100);
  return ok;
}

std::string HttpConnectionWin::Post(const std::string& url, const std::string& body) {
  net::HttpRequest request;
  if (url.empty() || body.empty() || !PrepareRequest(url, settings_, &request))
    return std::string();
  // A POST has no resume, so a whole answer must arrive within the connect
  // and low-speed bounds and a short overall bound.
  request.total_timeout_ms = settings_.connect_timeout_ms + 4 * settings_.low_speed_timeout_ms;
  request.method = "POST";
  request.headers.push_back("Content-type: application/x-www-form-urlencoded");
  request.body = body;
  request.abort = settings_.abort;
  net::HttpResponse response;
  if (net::PerformHttpRequest(request, &response) != net::kHttpOk)
    return std::string();
  return response.body;
}

}  // namespace lib_http
