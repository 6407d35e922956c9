#include "plugins/ambrel/http_connection_win.h"

#include <curl/curl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace lib_http {

namespace {

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The scheme of the parsed URL, lower case; "" when it does not parse.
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

// Options both operations share. false for a URL that is not http or https.
bool ApplyCommonOptions(CURL* curl, const std::string& url, const ConnectionSettings& settings) {
  std::string scheme = ParsedScheme(url);
  if (scheme != "http" && scheme != "https")
    return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.low_speed_timeout_seconds);
  return true;
}

struct DownloadState {
  CURL* curl = nullptr;
  FILE* file = nullptr;
  HttpConnection::Client* client = nullptr;
  uint64_t offset = 0;     // bytes kept from before this call
  uint64_t received = 0;   // body bytes of this call
  int64_t remaining = -1;  // this answer's length, -1 when unknown
  bool started = false;    // status examined, file prepared
  bool refused = false;    // a status that is no content
  bool cancelled = false;
  bool write_failed = false;
  int reported = 0;
};

long ResponseCode(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// Decides on the first body bytes (and again after the transfer for an empty
// body) what the answer means for the file.
bool PrepareFile(DownloadState* state) {
  if (state->started)
    return !state->refused;
  state->started = true;
  long code = ResponseCode(state->curl);
  if (code == 206) {
    // Appended after what is present; the file was opened for appending.
  } else if (code == 200) {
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
  curl_off_t length = -1;
  curl_easy_getinfo(state->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  state->remaining = length;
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

size_t OnBody(char* data, size_t size, size_t count, void* opaque) {
  auto* state = static_cast<DownloadState*>(opaque);
  size_t bytes = size * count;
  if (state->client && state->client->IsCancelled()) {
    state->cancelled = true;
    return 0;
  }
  if (!PrepareFile(state))
    return 0;
  if (std::fwrite(data, 1, bytes, state->file) != bytes) {
    state->write_failed = true;
    return 0;
  }
  state->received += bytes;
  ReportProgress(state);
  return bytes;
}

int OnTransferInfo(void* opaque, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<DownloadState*>(opaque);
  if (state->client && state->client->IsCancelled()) {
    state->cancelled = true;
    return 1;
  }
  return 0;
}

size_t CollectBody(char* data, size_t size, size_t count, void* opaque) {
  static_cast<std::string*>(opaque)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpConnectionWin::HttpConnectionWin(ConnectionSettings settings)
    : settings_(std::move(settings)) {
  GlobalInitOnce();
}

HttpConnectionWin::~HttpConnectionWin() = default;

bool HttpConnectionWin::Download(const std::string& url, const std::string& path, Client* client) {
  if (url.empty() || path.empty())
    return false;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl || !ApplyCommonOptions(curl.get(), url, settings_))
    return false;
  FILE* file = std::fopen(path.c_str(), "ab+");
  if (!file)
    return false;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  DownloadState state;
  state.curl = curl.get();
  state.file = file;
  state.client = client;
  state.offset = size > 0 ? static_cast<uint64_t>(size) : 0;
  resume_offset_ = static_cast<uint32_t>(state.offset);

  // A fresh file asks for the whole answer; a partial one for the rest.
  std::string range = std::to_string(state.offset) + "-";
  if (state.offset > 0)
    curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &state);
  CURLcode result = curl_easy_perform(curl.get());

  bool ok = result == CURLE_OK && !state.cancelled && !state.write_failed;
  if (ok && !PrepareFile(&state))  // an answer without body bytes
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
  if (std::fclose(file) != 0)
    ok = false;
  if (ok && state.client && state.reported < 100 && state.remaining < 0)
    state.client->OnProgress(100);
  return ok;
}

std::string HttpConnectionWin::Post(const std::string& url, const std::string& body) {
  if (url.empty() || body.empty())
    return std::string();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl || !ApplyCommonOptions(curl.get(), url, settings_))
    return std::string();
  // A whole answer must arrive within the connect and low-speed bounds; a
  // POST has no resume, so it also gets an overall bound.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT,
                   settings_.connect_timeout_seconds + 4 * settings_.low_speed_timeout_seconds);
  curl_slist* headers =
      curl_slist_append(nullptr, "Content-type: application/x-www-form-urlencoded");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Redirected POSTs stay POSTs, as WinHTTP keeps the verb.
  curl_easy_setopt(curl.get(), CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
  std::string answer;
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  CURLcode result = curl_easy_perform(curl.get());
  curl_slist_free_all(headers);
  if (result != CURLE_OK)
    return std::string();
  return answer;
}

}  // namespace lib_http
