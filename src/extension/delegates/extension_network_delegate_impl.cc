/*
 * Runs plug-in HTTP requests on one thread that drives a libcurl multi handle. StartRequest copies
 * its input, assigns an id and queues a task; the thread turns the task into a Transfer, whose
 * libcurl callbacks reach the plug-in through CefUrlRequestClientImpl. Finish closes a transfer
 * that completed, was cancelled or stalled, and sends OnComplete. The delegate's lock_ guards ids
 * and the request map, and tasks_lock_ guards the queue and stop flag. The transfer map has no
 * lock, because only the IO thread touches it until that thread is joined.
 */
#include "src/extension/delegates/extension_network_delegate_impl.h"

#include <curl/curl.h>
#include <json/json.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/json.h"
#include "src/extension/common/extension_log.h"
#include "src/settings/core_settings.h"

namespace Corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Null becomes empty text, since building a std::string from a null pointer is undefined.
std::string CopyToNul(const char* text) {
  return text ? std::string(text) : std::string();
}

// Only transport failures become errors. A 404 answer is still CURLE_OK and gives 0, with the 404
// visible as ":status" in the header text. Codes without a case of their own become -2.
int ToNetError(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_OPERATION_TIMEDOUT:
      return kNetErrorTimedOut;
    case CURLE_COULDNT_CONNECT:
      return kNetErrorConnectionRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
      return kNetErrorNameNotResolved;
    default:
      return kNetErrorFailed;
  }
}

// One running transfer; lives on the IO thread only.
struct Transfer {
  platform::cef::RefPtr<CefUrlRequestClientImpl> client;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string body;
  // Stays 0 until a status line arrives, which is how HeadersText knows that there was no answer.
  long status = 0;
  std::map<std::string, std::string> headers;
  int64_t received = 0;
  curl_off_t uploaded = 0;
  Clock::time_point last_activity;

  // The easy handle goes first because it still refers to the header list. It must already be out
  // of the multi handle by then, which Finish and ~IoThread see to.
  ~Transfer() {
    if (easy)
      curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  // Builds the JSON text for OnComplete, for example {":status": "200", "Content-Type":
  // "text/html"} in styled form. Without a status line, as after a refused connection, the text is
  // "null" and a newline.
  std::string HeadersText() const {
    if (status <= 0)
      return "null\n";
    Json::Value object(Json::objectValue);
    for (const auto& header : headers)
      object[header.first] = header.second;
    // No real header name holds ":", so the status cannot clash with one.
    object[":status"] = std::to_string(status);
    return object.toStyledString();
  }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  transfer->last_activity = Clock::now();
  transfer->received += static_cast<int64_t>(bytes);
  transfer->client->OnData(data, static_cast<int>(bytes));
  // The total stays -1 when the server sent no length, so a plug-in sees for example 4096 of -1.
  curl_off_t total = -1;
  curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  transfer->client->OnProgress(transfer->received, static_cast<int64_t>(total));
  // libcurl takes a count other than the one it passed in as a write error and ends the transfer,
  // so the full size is returned. OnHeader follows the same rule.
  return bytes;
}

// Bytes of a request body that leave count as activity too, so that a slow
// upload is not taken for a stalled transfer.
int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t upload_now) {
  auto* transfer = static_cast<Transfer*>(user);
  if (upload_now > transfer->uploaded) {
    transfer->uploaded = upload_now;
    transfer->last_activity = Clock::now();
  }
  // A non-zero value would make libcurl abort the transfer.
  return 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  transfer->last_activity = Clock::now();
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new response (after a redirect or an interim answer) starts over.
    transfer->headers.clear();
    size_t space = line.find(' ');
    // For "HTTP/1.1 200 OK" the space is at index 8 and atol reads "200 OK" up to the next space,
    // giving 200.
    transfer->status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
    return bytes;
  }
  // The blank line that ends the headers has no colon and is passed over here.
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0)
    return bytes;
  std::string value = line.substr(colon + 1);
  size_t first = value.find_first_not_of(" \t");
  // "Content-Type: text/html" is stored as "Content-Type" and "text/html", without the leading
  // blank. A repeated name keeps only its last value.
  transfer->headers[line.substr(0, colon)] = first == std::string::npos ? "" : value.substr(first);
  return bytes;
}

}  // namespace

// The libcurl multi loop: one thread that starts, drives, cancels and ends
// every transfer of the delegate, and runs the tasks posted to it.
class ExtensionNetworkDelegateImpl::IoThread {
 public:
  explicit IoThread(const Settings& settings) : settings_(settings) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
  }

  // The order matters: the flag stops new posts, the wakeup cuts the poll short, and the join
  // makes the transfer map free to use from this thread. Transfers still open are dropped without
  // an OnComplete, and queued tasks do not run.
  ~IoThread() {
    {
      std::lock_guard<std::mutex> lock(tasks_lock_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable())
      thread_.join();
    for (auto& entry : transfers_)
      curl_multi_remove_handle(multi_, entry.second->easy);
    transfers_.clear();
    curl_multi_cleanup(multi_);
  }

  // false when the task cannot run: the delegate is going, or the system
  // refused the thread (asked again on each post, since that may pass).
  bool Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(tasks_lock_);
      if (stopping_ || !multi_ || !StartLocked())
        return false;
      tasks_.push_back(std::move(task));
    }
    // Cuts short a poll in progress, so the task need not wait for the 50 ms limit.
    curl_multi_wakeup(multi_);
    return true;
  }

  void Start(int id,
             const std::string& url,
             const std::string& options,
             const std::string& body,
             platform::cef::RefPtr<CefUrlRequestClientImpl> client) {
    EXTENSION_LOG(kInfo) << "[ExtensionNetworkDelegateImpl::StartHttpRequestInner]"
                         << " Start in IO thread";
    Json::Value root;
    if (!platform::base::ParseJsonObject(options, &root) || !root["method"].isString())
      return;
    std::string method = root["method"].asString();
    for (char& c : method)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    auto transfer = std::make_unique<Transfer>();
    transfer->client = std::move(client);
    transfer->easy = curl_easy_init();
    if (!transfer->easy)
      return;
    for (const std::string& name : root.getMemberNames()) {
      if (name == "method")
        continue;
      const Json::Value& value = root[name];
      // Objects and arrays have no text form and are skipped.
      if (!value.isString() && !value.isBool() && !value.isNumeric())
        continue;
      transfer->header_list =
          curl_slist_append(transfer->header_list, (name + ": " + value.asString()).c_str());
    }
    CURL* easy = transfer->easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Both the first URL and redirect targets are held to HTTP and HTTPS, as libcurl may otherwise
    // support further schemes such as file.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for time-outs, which do not work well in a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings_.connect_timeout_ms));
    if (!settings_.ca_bundle.empty())
      curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_bundle.c_str());
    if (method == "POST") {
      // CURLOPT_POSTFIELDS keeps the pointer without copying, so the body must live in the
      // Transfer as long as the easy handle does.
      transfer->body = body;
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(transfer->body.size()));
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (transfer->header_list)
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    // libcurl calls OnTransferInfo only when this is 0; the default leaves it off, and uploads
    // would then not count as activity.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // Without a start time the field would hold the clock's epoch, and CheckStalls could end the
    // transfer on its first pass.
    transfer->last_activity = Clock::now();
    // The transfer is not in the map yet, so Finish could not report this failure; it is reported
    // directly and the Transfer is freed on return.
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      transfer->client->OnComplete(kNetErrorFailed, "null\n");
      return;
    }
    transfers_[id] = std::move(transfer);
  }

  void Cancel(int id) { Finish(id, kNetErrorAborted); }

 private:
  void Finish(int id, int error) {
    auto found = transfers_.find(id);
    if (found == transfers_.end())
      return;
    // Taking the transfer out of the map before OnComplete means a request ends once: a later
    // Cancel with the same id finds nothing and returns. The handle also leaves the multi handle
    // before the Transfer is destroyed.
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    transfers_.erase(found);
    curl_multi_remove_handle(multi_, transfer->easy);
    transfer->client->OnComplete(error, transfer->HeadersText());
  }

  // The thread starts with the first task. std::thread reports a refused
  // thread by an exception, which must not reach the plug-in.
  bool StartLocked() {
    // The caller holds tasks_lock_, so two posts cannot both start a thread. The new thread waits
    // for that lock in Run and then finds the first task in the queue.
    if (thread_.joinable())
      return true;
    try {
      thread_ = std::thread(&IoThread::Run, this);
    } catch (const std::system_error& error) {
      EXTENSION_LOG(kError)
          << "[ExtensionNetworkDelegateImpl::IoThread] no IO thread, error_code = "
          << error.code().value() << ", msg = " << error.what();
      return false;
    }
    return true;
  }

  void Run() {
    for (;;) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard<std::mutex> lock(tasks_lock_);
        if (stopping_)
          return;
        // Swapping lets the tasks run without the lock. A task may call a plug-in that posts
        // again, and the mutex is not recursive. Tasks keep their order, so a Start runs before a
        // Cancel posted after it.
        tasks.swap(tasks_);
      }
      for (auto& task : tasks)
        task();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
          continue;
        for (auto& entry : transfers_) {
          if (entry.second->easy == message->easy_handle) {
            // Finish erases this map entry, so the loop must break at once. The result is read
            // before the call because removing the handle invalidates the message.
            Finish(entry.first, ToNetError(message->data.result));
            break;
          }
        }
      }
      CheckStalls();
      // Waits for socket activity or a wakeup, but for 50 ms at most, so stalls are noticed even
      // on a silent connection.
      curl_multi_poll(multi_, nullptr, 0, 50, nullptr);
    }
  }

  void CheckStalls() {
    auto now = Clock::now();
    // Ids are collected first because Finish erases from the map being walked. With a limit of
    // 30000 ms, a transfer idle for exactly 30000 ms stays and one idle for 30001 ms ends.
    std::vector<int> stalled;
    for (auto& entry : transfers_) {
      if (now - entry.second->last_activity >
          std::chrono::milliseconds(settings_.stall_timeout_ms)) {
        stalled.push_back(entry.first);
      }
    }
    for (int id : stalled)
      Finish(id, kNetErrorTimedOut);
  }

  const Settings settings_;
  CURLM* multi_ = nullptr;
  std::mutex tasks_lock_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::map<int, std::unique_ptr<Transfer>> transfers_;
  std::thread thread_;
};

ExtensionNetworkDelegateImpl::Settings::Settings()
    : connect_timeout_ms(settings::GetCoreSettings()->builtins.http_connect_timeout_ms),
      stall_timeout_ms(settings::GetCoreSettings()->builtins.extension_network_stall_timeout_ms),
      ca_bundle(settings::GetCoreSettings()->builtins.ca_bundle) {}

ExtensionNetworkDelegateImpl::ExtensionNetworkDelegateImpl()
    : ExtensionNetworkDelegateImpl(Settings()) {}

ExtensionNetworkDelegateImpl::ExtensionNetworkDelegateImpl(const Settings& settings)
    : io_thread_(std::make_unique<IoThread>(settings)) {}

ExtensionNetworkDelegateImpl::~ExtensionNetworkDelegateImpl() {
  // The IO thread ends first, so no plug-in is called once the delegate goes.
  io_thread_.reset();
}

int ExtensionNetworkDelegateImpl::StartRequest(const char* url,
                                               int /*url_length*/,
                                               const char* options,
                                               int options_length,
                                               const char* body,
                                               int /*body_length*/,
                                               RequestClient* client) {
  std::string url_text = CopyToNul(url);
  std::string body_text = CopyToNul(body);
  // The options are parsed to their given length, never past their NUL.
  std::string options_text;
  if (options && options_length > 0)
    options_text.assign(options, strnlen(options, static_cast<size_t>(options_length)));
  // The request map and the posted task each hold a reference, so the object outlives a release
  // while its transfer still runs.
  platform::cef::RefPtr<CefUrlRequestClientImpl> request(new CefUrlRequestClientImpl(client));
  int id;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Ids start at 1 and are not reused when a request is released.
    id = ++last_request_id_;
    requests_[id] = request;
  }
  IoThread* io = io_thread_.get();
  // The texts are captured by value because the plug-in's buffers may be gone when the task runs.
  // If posting fails, OnComplete comes on the caller's thread before StartRequest has returned the
  // id.
  if (!io->Post([io, id, url_text, options_text, body_text, request] {
        io->Start(id, url_text, options_text, body_text, request);
      })) {
    // Without an IO thread the request ends at once, so no plug-in waits for
    // an answer that cannot come.
    request->OnComplete(kNetErrorFailed, "null\n");
  }
  return id;
}

// Only queues the cancellation; OnComplete with -3 follows from the IO thread. An unknown or
// released id does nothing, and neither does one whose transfer has already ended.
void ExtensionNetworkDelegateImpl::CancelRequest(int id) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (requests_.find(id) == requests_.end())
      return;
  }
  IoThread* io = io_thread_.get();
  io->Post([io, id] { io->Cancel(id); });
}

// Cuts the plug-in off but does not stop the transfer, whose later events are dropped. A second
// release of the same id returns early.
void ExtensionNetworkDelegateImpl::ReleaseRequest(int id) {
  platform::cef::RefPtr<CefUrlRequestClientImpl> request;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto found = requests_.find(id);
    if (found == requests_.end())
      return;
    request = std::move(found->second);
    requests_.erase(found);
  }
  // The client's lock is taken only after the delegate's lock is released: the
  // IO thread holds the client's lock while a plug-in may call StartRequest.
  request->Detach();
}

}  // namespace Corvane
