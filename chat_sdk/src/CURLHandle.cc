/*
 * Prepares HTTP requests with libcurl and drives them to completion. A request is first set up on
 * a CURLHandle by GetData or PostData, which sends nothing; its easy handle is then added to a
 * CURLMHandle, whose StartGET or StartPOST runs the transfer while the answer is collected in the
 * caller's string. The process-wide settings are read at preparation time, so a change reaches the
 * next prepared request and not one already set up. Stop may come from another thread and waits
 * until the running loop has seen it.
 */
#include "CURLHandle.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "longlink/kit_log.h"
#include "platform/http/http_transport.h"
#include "task/ShownText.h"

namespace jw_chat {
namespace {

// First entry of the header list of each prepared request, a GET as well as a POST.
const char kFormContentType[] = "Content-Type:application/x-www-form-urlencoded;charset=UTF-8";
// The longest a single wait lasts without socket activity, and so roughly how late a loop notices
// that Stop was called.
const int kWaitStepMs = 300;

// Guards both the bundle path and the unresolvable host. The three function-local statics are
// built on first use, so they work whatever the order of static initialisation in other sources.
std::mutex& CaBundleLock() {
  static std::mutex lock;
  return lock;
}

std::string& CaBundlePath() {
  static std::string path;
  return path;
}

std::string& UnresolvableHost() {
  static std::string host;
  return host;
}

// A non-zero answer from libcurl's resolver start callback makes it give up the lookup, which ends
// the transfer with code 6.
int RefuseResolve(void*, void*, void*) {
  return 1;
}

// The host name of an http(s) URL, or empty.
std::string UrlHost(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos)
    return std::string();
  const size_t start = scheme + 3;
  // The name ends at a port, path, query or fragment: an authority of name:8443 yields just name.
  const size_t end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

size_t WriteCallback(char* data, size_t size, size_t count, void* target) {
  return WriteToString(data, size, count, static_cast<std::string*>(target));
}

// An https request to a backup address that carries a Host header goes to the
// host name, pinned to that address, so the certificate is checked against the
// name while the connection still goes to the address. Answers the URL to use
// and fills `pin` ("name:port:address") when a pin applies.
std::string PinnedUrl(const std::string& url,
                      const std::map<std::string, std::string>& headers,
                      std::string& pin) {
  // Cleared first, so that each early return below leaves an empty pin, which Prepare takes as no
  // pinning.
  pin.clear();
  static const std::string kScheme = "https://";
  auto host = headers.find("Host");
  if (host == headers.end() || host->second.empty() || url.compare(0, kScheme.size(), kScheme) != 0)
    return url;
  const size_t start = kScheme.size();
  const size_t end = url.find_first_of("/?#", start);
  const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos
                                                                           : end - start);
  // An IPv6 literal in brackets or an authority with user information would not split at the first
  // colon as done below, so such URLs stay as they are.
  if (authority.empty() || authority.find_first_of("[@") != std::string::npos)
    return url;
  std::string address = authority;
  std::string port = "443";
  const size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    address = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (address.empty() || port.empty() || address == host->second)
    return url;
  // With authority ADDR:8443, path /up and Host value NAME, the pin is NAME:8443:ADDR and the URL
  // goes to NAME:8443/up. Without a port in the URL, both carry 443.
  pin = host->second + ":" + port + ":" + address;
  return kScheme + host->second + ":" + port +
         (end == std::string::npos ? std::string() : url.substr(end));
}

}  // namespace

std::atomic<int64_t> CurlSettings::getTimeoutMs{10000};
std::atomic<int64_t> CurlSettings::postTimeoutMs{30000};
std::atomic<int32_t> CURLHandle::liveCount_{0};

void CurlSettings::SetCaBundle(const std::string& path) {
  std::lock_guard<std::mutex> guard(CaBundleLock());
  CaBundlePath() = path;
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later SetCaBundle.
std::string CurlSettings::GetCaBundle() {
  std::lock_guard<std::mutex> guard(CaBundleLock());
  return CaBundlePath();
}

void CurlSettings::SetUnresolvableHostForTesting(const std::string& host) {
  std::lock_guard<std::mutex> guard(CaBundleLock());
  UnresolvableHost() = host;
}

std::string CurlSettings::GetUnresolvableHost() {
  std::lock_guard<std::mutex> guard(CaBundleLock());
  return UnresolvableHost();
}

size_t WriteToString(const void* data, size_t size, size_t count, std::string* target) {
  const size_t bytes = size * count;
  // Without a target the bytes are reported as consumed, so the transfer goes on and the data is
  // discarded.
  if (!target || bytes == 0)
    return bytes;
  // The min keeps the unsigned subtraction from wrapping. With 4194000 bytes held, 304 of the
  // 4194304 remain: a chunk of 304 is appended, one of 305 aborts.
  if (bytes > kMaxAnswerBytes - std::min(target->size(), kMaxAnswerBytes)) {
    ZLOG_WARN("answer longer than %_ bytes, transfer aborted\n", kMaxAnswerBytes);
    // Give the memory back: the partial answer is never used.
    std::string().swap(*target);
    return 0;
  }
  target->append(static_cast<const char*>(data), bytes);
  return bytes;
}

CURLHandle::CURLHandle() {
  net::EnsureCurlInitialized();
  easy_ = curl_easy_init();
  // Counts only handles that were really created; the destructor tests the same pointer, so the
  // count stays balanced.
  if (easy_)
    ++liveCount_;
}

CURLHandle::~CURLHandle() {
  if (easy_) {
    // The easy handle goes first because its options still point at the two lists, which libcurl
    // does not copy.
    curl_easy_cleanup(easy_);
    --liveCount_;
  }
  if (headerList_)
    curl_slist_free_all(headerList_);
  if (resolveList_)
    curl_slist_free_all(resolveList_);
}

// Builds the whole request afresh on the reused handle. The lists of the previous request are
// freed here, so that transfer must be over before the handle is prepared again. The headers are
// only read.
int CURLHandle::Prepare(std::string& response,
                        const std::string& url,
                        std::map<std::string, std::string>& headers,
                        int64_t timeoutMs) {
  response.clear();
  if (!easy_)
    return -1;
  if (headerList_) {
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
  }
  if (resolveList_) {
    curl_slist_free_all(resolveList_);
    resolveList_ = nullptr;
  }
  // Drops the options of the previous use, including the POST settings and the pointers to the
  // lists just freed.
  curl_easy_reset(easy_);
  std::string pin;
  // May be a rewritten URL; libcurl copies the text, so this local need not outlive the call.
  const std::string target = PinnedUrl(url, headers, pin);
  bool ok = true;
  // Remembers the first failure: the option is still set after an earlier one failed, but ok never
  // turns true again.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy_, CURLOPT_URL, target.c_str()));
  set(curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, ""));
  set(curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs)));
  ok = ok && net::ApplyTransferPolicy(easy_, CurlSettings::GetCaBundle());
  set(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, WriteCallback));
  set(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &response));
  // Compared with the host of the URL after pinning, by exact match.
  const std::string unresolvable = CurlSettings::GetUnresolvableHost();
  if (!unresolvable.empty() && UrlHost(target) == unresolvable)
    set(curl_easy_setopt(easy_, CURLOPT_RESOLVER_START_FUNCTION, RefuseResolve));
  if (!pin.empty()) {
    // Kept in a member because libcurl only stores the pointer; the list has to live until the
    // transfer ends.
    resolveList_ = curl_slist_append(nullptr, pin.c_str());
    ok = ok && resolveList_ != nullptr;
    set(curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolveList_));
  }
  headerList_ = curl_slist_append(nullptr, kFormContentType);
  for (const auto& header : headers) {
    char line[256];
    std::snprintf(line, sizeof(line), "%s:%s", header.first.c_str(), header.second.c_str());
    // The text is copied into the list, so the buffer can be reused. On failure the old list stays
    // intact and is still owned by headerList_, which is why the result goes to a separate
    // variable first.
    curl_slist* grown = curl_slist_append(headerList_, line);
    if (!grown) {
      ok = false;
      break;
    }
    headerList_ = grown;
  }
  set(curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_));
  return ok ? 0 : -1;
}

int CURLHandle::GetData(std::string& response,
                        const std::string& url,
                        std::map<std::string, std::string>& headers) {
  return Prepare(response, url, headers, CurlSettings::getTimeoutMs.load());
}

int CURLHandle::PostData(std::string& response,
                         const std::string& url,
                         const std::string& body,
                         std::map<std::string, std::string>& headers) {
  // A record carries what peers sent (room names, answer texts) and goes out
  // twice per upload, host name then backup address.
  ZLOG_WARN("Log data: %_\n", ShownText(body));
  // Has to come before the POST options, since its reset would erase them. The body is copied by
  // libcurl, so the caller may drop it after this call.
  const int result = Prepare(response, url, headers, CurlSettings::postTimeoutMs.load());
  if (result != 0)
    return result;
  // The body is sent as text, up to its first NUL.
  if (curl_easy_setopt(easy_, CURLOPT_POST, 1L) != CURLE_OK ||
      curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, body.c_str()) != CURLE_OK)
    return -1;
  return 0;
}

CURLMHandle::CURLMHandle() {
  net::EnsureCurlInitialized();
  multi_ = curl_multi_init();
}

CURLMHandle::~CURLMHandle() {
  // Waits out a loop on another thread before the multi handle it uses is freed.
  Stop();
  if (multi_)
    curl_multi_cleanup(multi_);
}

// Does not take ownership of the easy handle. The answer is libcurl's multi code, 0 on success.
int CURLMHandle::AddHandle(CURL* easy) {
  if (!multi_)
    return CURLM_BAD_HANDLE;
  return curl_multi_add_handle(multi_, easy);
}

int CURLMHandle::RemoveHandle(CURL* easy) {
  if (!multi_)
    return CURLM_BAD_HANDLE;
  return curl_multi_remove_handle(multi_, easy);
}

void CURLMHandle::Stop() {
  // Raised before busy_ is polled, while the loop sets busy_ before it tests stop_ again; in this
  // order at least one side sees the other. Calling Stop from the loop's own thread would wait
  // forever, as only that loop clears busy_.
  stop_ = true;
  while (busy_.load())
    std::this_thread::sleep_for(std::chrono::microseconds(10));
}

// The look-up time is written only when the transfer succeeds; otherwise the caller's value stays
// as it was.
int CURLMHandle::StartGET(double& nameLookupSeconds) {
  return RunWaitLoop(false, &nameLookupSeconds, nullptr);
}

int CURLMHandle::StartPOST(bool& ok) {
  // Set first because the loop can return early without touching it.
  ok = false;
  return RunWaitLoop(true, nullptr, &ok);
}

int CURLMHandle::RunWaitLoop(bool post, double* nameLookupSeconds, bool* ok) {
  if (stop_.load() || !multi_)
    return stop_.load() ? kStopped : -1;
  busy_ = true;
  // Stop may have been raised between the test above and busy: look again so
  // that Stop never returns while a loop it did not see starts.
  if (stop_.load()) {
    busy_ = false;
    return kStopped;
  }
  int result = -1;
  int running = 0;
  // Starts the transfer. If it ends at once, running is 0 and the wait loop is skipped.
  curl_multi_perform(multi_, &running);
  while (running > 0) {
    const CURLMcode waited = curl_multi_wait(multi_, nullptr, 0, kWaitStepMs, nullptr);
    if (waited != CURLM_OK) {
      ZLOG_WARN("error: curl_multi_wait() returned %_\n", static_cast<int>(waited));
      busy_ = false;
      return -1;
    }
    if (stop_.load())
      break;
    curl_multi_perform(multi_, &running);
  }
  bool finished = false;
  // A POST's result is read even after a stop, so ok can tell that the record was delivered
  // although the return value is kStopped. A stopped GET is not looked at.
  if (post || !stop_.load()) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      finished = true;
      result = static_cast<int>(message->data.result);
      if (result != 0) {
        ZLOG_WARN("Curl error code: %_\n", result);
        continue;
      }
      if (!post) {
        curl_easy_getinfo(message->easy_handle, CURLINFO_NAMELOOKUP_TIME, nameLookupSeconds);
        continue;
      }
      long status = 0;
      // On success this is 0 and the status decides: 204 keeps 0, 302 becomes 22.
      result = static_cast<int>(curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE,
                                                  &status));
      ZLOG_WARN("Curl: code[%_]\n", status);
      // Only a 2xx answer delivers a record; any other status is a failure
      // the caller takes to its next address.
      if (result == 0 && (status < 200 || status > 299))
        result = kHttpStatusError;
    }
  }
  if (!finished)
    result = -1;
  if (ok)
    *ok = finished && result == 0;
  // Cleared only after the last use of multi_, which the destructor frees once Stop has seen this
  // flag drop.
  busy_ = false;
  return stop_.load() ? kStopped : result;
}

}  // namespace jw_chat
