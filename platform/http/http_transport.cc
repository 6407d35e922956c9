/*
 * Turns a filled-in request into options on a new libcurl easy handle, runs the transfer to its
 * end on the calling thread and folds the outcome into a response and one small result code. While
 * curl_easy_perform runs, libcurl calls back for body pieces, header lines, upload data and
 * progress, and those callbacks share one state record on the caller's stack. A callback can only
 * stop a transfer by its return value, so it first notes the reason in that record, and the error
 * mapping reads it afterwards to tell apart causes that libcurl reports with one code.
 */
#include "platform/http/http_transport.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace net {

namespace {

// Lives for one PerformHttpRequest call and is handed to the callbacks as their user pointer. It
// needs no lock, because libcurl runs them inside curl_easy_perform on the calling thread. The
// request, response and handle are borrowed, not owned.
struct TransferState {
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  CURL* curl = nullptr;
  bool too_large = false;
  bool sink_stopped = false;
  // The stall watch: the last moment bytes moved (or the request went out).
  // libcurl's own low-speed check averages over several seconds and counts the
  // request body it sent, so a server that never answers a POST escapes it.
  bool request_sent = false;
  // The upload count seen at the last progress call; OnProgress compares against it to notice that
  // request bytes moved.
  curl_off_t uploaded = 0;
  std::chrono::steady_clock::time_point last_activity;
  bool stalled = false;
  // Bytes of a descriptor body handed to libcurl so far.
  int64_t body_fd_sent = 0;
  bool body_fd_short = false;
};

// Fills libcurl's buffer from the descriptor, and returning 0 tells it that the body is complete.
// With a length of 10, 8 bytes sent and room for 16384, left is 2, so 2 bytes are read at
// body_fd_offset + 8; the next call finds nothing left and returns 0.
size_t OnReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const HttpRequest& request = *state->request;
  int64_t left = request.body_fd_length - state->body_fd_sent;
  size_t want = size * count;
  if (left <= 0 || want == 0)
    return 0;
  if (static_cast<int64_t>(want) > left)
    want = static_cast<size_t>(left);
  ssize_t got;
  do {
    // A signal may interrupt the read before any byte arrives; that is retried rather than taken
    // for a failure. A short read is fine too, since only the bytes got are counted and libcurl
    // asks again.
    got = pread(request.body_fd, buffer, want, request.body_fd_offset + state->body_fd_sent);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // The file is shorter than announced, or unreadable: never send a body
    // that does not match its Content-Length.
    state->body_fd_short = true;
    return CURL_READFUNC_ABORT;
  }
  state->body_fd_sent += got;
  return static_cast<size_t>(got);
}

// libcurl calls this when it has to send the body again, for example after a redirect that keeps
// the method. Moving the counter is enough, because OnReadBody computes each read position from
// it. An offset equal to the length is allowed and means that nothing is left.
int OnSeekBody(void* user, curl_off_t offset, int origin) {
  auto* state = static_cast<TransferState*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > state->request->body_fd_length)
    return CURL_SEEKFUNC_CANTSEEK;
  state->body_fd_sent = offset;
  return CURL_SEEKFUNC_OK;
}

void MarkActivity(TransferState* state) {
  state->last_activity = std::chrono::steady_clock::now();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  size_t bytes = size * count;
  MarkActivity(state);
  // With a sink the piece is passed on and not stored. The status is fetched first because
  // PerformHttpRequest fills it in only after a successful transfer, too late for a sink that must
  // judge the answer by it.
  if (state->request->body_sink) {
    curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &state->response->status);
    if (!state->request->body_sink(*state->response, data, bytes)) {
      state->sink_stopped = true;
      return 0;
    }
    return bytes;
  }
  size_t limit = state->request->max_body_bytes;
  // The check comes before the append, so the stored body never exceeds the limit: with a limit of
  // 10 and 8 bytes held, a piece of 3 makes 11 and is refused whole.
  if (limit != 0 && state->response->body.size() + bytes > limit) {
    state->too_large = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  state->response->body.append(data, bytes);
  return bytes;
}

// Gets one header line at a time, line ending included, and must return the full byte count or
// libcurl fails the transfer. "Content-Type: text/html" becomes the pair "Content-Type" and
// "text/html"; "X-Empty:" gets an empty value, and the blank line that ends the headers has no
// colon and is skipped.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  size_t bytes = size * count;
  MarkActivity(state);
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new status line (after a redirect or a 100 Continue) starts a new answer.
    state->response->headers.clear();
    return bytes;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos)
    return bytes;
  size_t value_start = line.find_first_not_of(" \t", colon + 1);
  state->response->headers.emplace_back(
      line.substr(0, colon),
      value_start == std::string::npos ? std::string() : line.substr(value_start));
  return bytes;
}

// Called by libcurl regularly, also while nothing arrives; a non-zero return ends the transfer
// with CURLE_ABORTED_BY_CALLBACK. The caller's abort checks come first, so they work even when no
// stall limit is set.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* state = static_cast<TransferState*>(user);
  const std::atomic<bool>* abort = state->request->abort;
  if (abort && abort->load())
    return 1;
  if (state->request->should_abort && state->request->should_abort())
    return 1;
  int64_t limit_ms = state->request->low_speed_timeout_ms;
  if (limit_ms <= 0)
    return 0;
  if (!state->request_sent) {
    // The watch starts once the connection is up; connecting has its own limit.
    curl_off_t pretransfer_us = 0;
    if (curl_easy_getinfo(state->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us) != CURLE_OK ||
        pretransfer_us <= 0)
      return 0;
    state->request_sent = true;
    MarkActivity(state);
  }
  // Only upload progress has to be detected here, as received bytes reset the clock in OnBody and
  // OnHeader. Comparing for a difference also covers a count that starts over when the body is
  // sent again.
  if (uploaded != state->uploaded) {
    state->uploaded = uploaded;
    MarkActivity(state);
  }
  // With a limit of 5000 ms and the last activity at 2.0 s, a call at 7.0 s still passes and one
  // at 7.1 s stops the transfer.
  if (std::chrono::steady_clock::now() - state->last_activity >
      std::chrono::milliseconds(limit_ms)) {
    state->stalled = true;
    return 1;
  }
  return 0;
}

// Two libcurl codes need the state to be understood: an abort can come from the body reader, the
// stall watch or the caller, and a write error from the sink, the size limit or libcurl itself.
int MapCurlError(CURLcode code, const TransferState& state) {
  switch (code) {
    case CURLE_OK:
      return kHttpOk;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kHttpInvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return kHttpConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return kHttpTimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
      if (state.body_fd_short)
        return kHttpTransferFailed;
      return state.stalled ? kHttpTimedOut : kHttpAborted;
    case CURLE_WRITE_ERROR:
      if (state.sink_stopped)
        return kHttpAborted;
      return state.too_large ? kHttpBodyTooLarge : kHttpTransferFailed;
    default:
      return kHttpTransferFailed;
  }
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// On failure curl_slist_append leaves the old list as it was, still owned by |list|. On success it
// returns the head, which for a non-empty list is the same pointer, so ownership is released
// before the reset; otherwise reset would free the list just extended.
bool AppendTo(std::unique_ptr<curl_slist, SlistDeleter>* list, const std::string& item) {
  curl_slist* grown = curl_slist_append(list->get(), item.c_str());
  if (!grown)
    return false;
  list->release();
  list->reset(grown);
  return true;
}

}  // namespace

// An absent header and one with an empty value both give an empty string. For a repeated header,
// walk |headers| to get the later values.
std::string HttpResponse::GetHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
      return header.second;
  }
  return std::string();
}

void EnsureCurlInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ApplyTransferPolicy(void* easy_handle, const std::string& ca_bundle) {
  CURL* handle = static_cast<CURL*>(easy_handle);
  if (!handle)
    return false;
  bool ok = true;
  // Keeps the first failure: once ok is false, later successes cannot set it back, though the
  // remaining options are still tried.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!ca_bundle.empty())
    set(curl_easy_setopt(handle, CURLOPT_CAINFO, ca_bundle.c_str()));
  set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  return ok;
}

// A null |response| is allowed, and the caller then gets only the returned code. An old response
// may be reused, since it is reset before anything else.
int PerformHttpRequest(const HttpRequest& request, HttpResponse* response) {
  HttpResponse ignored;
  if (!response)
    response = &ignored;
  *response = HttpResponse();
  if (request.url.empty() || request.method.empty()) {
    response->error = kHttpInvalidRequest;
    response->curl_code = CURLE_URL_MALFORMAT;
    response->error_message = "empty url or method";
    return response->error;
  }
  EnsureCurlInitialized();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    response->error = kHttpInvalidRequest;
    response->curl_code = CURLE_FAILED_INIT;
    response->error_message = "curl_easy_init failed";
    return response->error;
  }

  // libcurl keeps pointers to this record and to the two lists below rather than copies, so they
  // must stay in place until curl_easy_perform has returned.
  TransferState state;
  state.request = &request;
  state.response = response;
  state.curl = curl.get();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  bool lists_ok = true;
  for (const std::string& line : request.headers)
    lists_ok = lists_ok && AppendTo(&headers, line);
  for (const std::string& pin : request.resolve)
    lists_ok = lists_ok && AppendTo(&resolve, pin);

  CURL* handle = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  bool ok = lists_ok;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(request.connect_timeout_ms > 0 ? request.connect_timeout_ms
                                                                        : 10000)));
  set(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(request.total_timeout_ms > 0 ? request.total_timeout_ms
                                                                      : 30000)));
  ok = ok && ApplyTransferPolicy(handle, request.ca_bundle);
  if (!request.ca_folder.empty())
    set(curl_easy_setopt(handle, CURLOPT_CAPATH, request.ca_folder.c_str()));
  // Proxies from the environment would send loopback and pinned traffic elsewhere.
  set(curl_easy_setopt(handle, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody));
  set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state));
  set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader));
  set(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state));
  set(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress));
  set(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state));
  // Rounded up, so 1500 ms becomes 2 s and 1 ms becomes 1 s; rounding down could give 0, which
  // switches libcurl's check off.
  if (request.low_speed_timeout_ms > 0) {
    // libcurl measures the low-speed window in whole seconds.
    set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>((request.low_speed_timeout_ms + 999) / 1000)));
  }
  // Must follow ApplyTransferPolicy, which allows http and https for redirects: the narrower list
  // for an https URL has to be set last to hold. Without redirects, a 3xx answer is returned to
  // the caller as it is.
  if (request.max_redirects > 0) {
    bool secure = strncasecmp(request.url.c_str(), "https:", 6) == 0;
    set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.max_redirects));
    set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https"));
    set(curl_easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL)));
  }
  if (headers)
    set(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  if (resolve)
    set(curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get()));

  if (request.method == "GET") {
    set(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "HEAD") {
    set(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L));
  } else {
    // A descriptor takes precedence over |body|. The string is not copied by libcurl, so the
    // request must stay unchanged during the transfer, and its explicit size lets it contain zero
    // bytes. An empty POST still takes the string branch, as libcurl would otherwise look for a
    // body through its read callback.
    if (request.body_fd >= 0) {
      set(curl_easy_setopt(handle, CURLOPT_POST, 1L));
      set(curl_easy_setopt(handle, CURLOPT_READFUNCTION, OnReadBody));
      set(curl_easy_setopt(handle, CURLOPT_READDATA, &state));
      set(curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, OnSeekBody));
      set(curl_easy_setopt(handle, CURLOPT_SEEKDATA, &state));
      set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body_fd_length)));
    } else if (request.method == "POST" || !request.body.empty()) {
      set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size())));
      set(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data()));
    }
    // Replaces only the method word; how the body is sent was settled above. A PUT with data thus
    // goes out through the POST machinery under its own name.
    if (request.method != "POST")
      set(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  if (!ok) {
    response->error = kHttpInvalidRequest;
    response->curl_code = CURLE_FAILED_INIT;
    response->error_message = "request set-up refused";
    return response->error;
  }
  // An abort requested before the start is honoured here, so no connection is opened for it.
  if ((request.abort && request.abort->load()) ||
      (request.should_abort && request.should_abort())) {
    response->error = kHttpAborted;
    response->curl_code = CURLE_ABORTED_BY_CALLBACK;
    response->error_message = "aborted";
    return response->error;
  }

  CURLcode code = curl_easy_perform(handle);
  // Rewritten before curl_code is stored, so that libcurl's code, the mapped error and the message
  // all agree.
  if (code == CURLE_ABORTED_BY_CALLBACK && state.stalled) {
    // Callers see a stall as the time-out it is.
    code = CURLE_OPERATION_TIMEDOUT;
    snprintf(error_buffer, sizeof(error_buffer), "no byte moved for %lld ms",
             static_cast<long long>(request.low_speed_timeout_ms));
  }
  response->curl_code = static_cast<int>(code);
  if (code == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response->status);
    return response->error = kHttpOk;
  }
  response->error = MapCurlError(code, state);
  response->error_message = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  // A failed transfer leaves no partial body behind; pieces already given to a sink cannot be
  // taken back.
  response->body.clear();
  return response->error;
}

}  // namespace net
