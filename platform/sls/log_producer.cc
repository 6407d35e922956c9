/*
 * Collects logs into batches and posts them from background threads. AddLog fills current_, and a
 * batch moves to ready_ when it is full, flushed, too old or the producer is being destroyed.
 * Sender threads take batches from ready_, then encode, compress and post them with retries, and
 * report one result for each. mutex_ guards this shared state, wake_ serves all the waiting
 * threads, and drained_ serves the destructor. A log's bytes stay in held_bytes_ from AddLog until
 * its batch has been sent or given up, which is what bounds memory.
 */
#include "platform/sls/log_producer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/sls/log_group.h"
#include "platform/sls/put_logs_request.h"
#include "platform/http/http_transport.h"

namespace platform {
namespace sls {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Per-log bookkeeping overhead counted against the limits, roughly what the
// wire form adds around the pairs.
constexpr size_t kLogOverheadBytes = 16;

// bytes is the size counted against the limits, not the encoded size. opened means something only
// while logs is not empty.
struct Batch {
  std::vector<LogRecord> logs;
  size_t bytes = 0;
  SteadyClock::time_point opened;
};

// Accepts IPv6 with or without brackets, so "[::1]" is tested as "::1". The buffer is sized for
// the larger of the two address families.
bool IsIpLiteral(const std::string& host) {
  unsigned char buffer[sizeof(struct in6_addr)];
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  return inet_pton(AF_INET, bare.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, bare.c_str(), buffer) == 1;
}

// "https://host[:port][/...]" -> scheme "https", authority "host[:port]", host.
bool SplitEndpoint(const std::string& endpoint, std::string* scheme, std::string* authority,
                   std::string* host) {
  size_t separator = endpoint.find("://");
  if (separator == std::string::npos) {
    *scheme = "https";
    *authority = endpoint;
  } else {
    *scheme = endpoint.substr(0, separator);
    std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    *authority = endpoint.substr(separator + 3);
  }
  *authority = authority->substr(0, authority->find('/'));
  if (authority->empty())
    return false;
  // Colons inside brackets belong to the address, so "[::1]:8443" gives the host "[::1]". Without
  // a closing bracket, npos + 1 wraps to 0, the host is empty and the endpoint is refused.
  if ((*authority)[0] == '[') {
    *host = authority->substr(0, authority->find(']') + 1);
  } else {
    *host = authority->substr(0, authority->find(':'));
  }
  return !host->empty();
}

}  // namespace

// An endpoint without a scheme counts as https and is accepted, and the scheme's case does not
// matter.
bool IsAcceptedEndpoint(const std::string& endpoint) {
  std::string scheme, authority, host;
  // Signed PutLogs requests and their records never travel in clear.
  return SplitEndpoint(endpoint, &scheme, &authority, &host) && scheme == "https";
}

int LogProducerEnvInit() {
  net::EnsureCurlInitialized();
  return 0;
}

void LogProducerEnvDestroy() {}

void SetLogProducerDiagnosticLevel(int) {}

void SyncServerTime(const LogProducerConfig&) {}

class LogProducer::Impl {
 public:
  Impl(const LogProducerConfig& config, SendDoneCallback on_send_done)
      : config_(config), on_send_done_(std::move(on_send_done)) {
    std::string scheme, authority, host;
    // The result can be ignored because Create has already refused any endpoint that does not
    // split.
    SplitEndpoint(config_.endpoint, &scheme, &authority, &host);
    // The service addresses a project by host name; a bare address (a test
    // sink) is used as it is.
    std::string project_authority =
        IsIpLiteral(host) ? authority : config_.project + "." + authority;
    url_ = scheme + "://" + project_authority + PutLogsResource(config_.logstore);
    int threads = config_.send_thread_count > 0 ? config_.send_thread_count : 1;
    for (int i = 0; i < threads; ++i)
      senders_.emplace_back(&Impl::SendLoop, this);
    closer_ = std::thread(&Impl::CloseLoop, this);
  }

  // Shuts down in two stages. closing_ refuses new logs while the senders work off the queue, for
  // at most destroy_timeout_ms. Then aborting_ and abort_ stop whatever is still waiting or being
  // sent, and batches never taken up are reported as discarded.
  ~Impl() {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(config_.destroy_timeout_ms);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      closing_ = true;
      CloseBatchLocked();
      wake_.notify_all();
      // A batch being sent is no longer in ready_, so in_flight_ has to be checked as well.
      drained_.wait_until(lock, deadline, [this] { return ready_.empty() && in_flight_ == 0; });
      // Set under the mutex, so a sender cannot test it and then miss the wake-up that follows.
      aborting_ = true;
    }
    abort_ = true;
    wake_.notify_all();
    for (std::thread& sender : senders_)
      sender.join();
    closer_.join();
    std::deque<Batch> left;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      left.swap(ready_);
    }
    // The threads are joined by now, so these reports run on the destroying thread, without the
    // mutex.
    for (const Batch& batch : left)
      Report(batch, kSendDiscarded, 0, std::string(), "producer destroyed before sending",
             std::string());
  }

  // Copies the pairs before taking the mutex, to keep the locked part short. A refused log leaves
  // the buffers unchanged.
  int AddLog(size_t pair_count, const char* const* keys, const size_t* key_lengths,
             const char* const* values, const size_t* value_lengths, int flush) {
    if (pair_count == 0 || !keys || !key_lengths || !values || !value_lengths)
      return kAddInvalid;
    LogRecord log;
    log.time = static_cast<uint32_t>(std::time(nullptr));
    size_t bytes = kLogOverheadBytes;
    for (size_t i = 0; i < pair_count; ++i) {
      // A null pointer is allowed with length 0 and stands for an empty string.
      if ((!keys[i] && key_lengths[i]) || (!values[i] && value_lengths[i]))
        return kAddInvalid;
      log.contents.emplace_back(std::string(keys[i] ? keys[i] : "", key_lengths[i]),
                                std::string(values[i] ? values[i] : "", value_lengths[i]));
      bytes += key_lengths[i] + value_lengths[i];
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_)
      return kAddClosed;
    // held_bytes_ covers the open batch, the queue and the batches being sent, so slow sending
    // leads to refusals here.
    if (held_bytes_ + bytes > config_.max_buffer_limit)
      return kAddBufferFull;
    if (current_.logs.empty())
      current_.opened = SteadyClock::now();
    current_.logs.push_back(std::move(log));
    current_.bytes += bytes;
    held_bytes_ += bytes;
    // Checked after the log is added, so a batch may exceed packet_log_bytes by part of its last
    // log.
    if (flush || current_.logs.size() >= config_.packet_log_count ||
        current_.bytes >= config_.packet_log_bytes) {
      CloseBatchLocked();
    }
    // Needed even when no batch was closed: the closer sleeps without a deadline until a first log
    // arrives. Senders and closer share wake_, so waking just one could pick the wrong thread.
    wake_.notify_all();
    return kAddOk;
  }

  size_t HeldBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_bytes_;
  }

 private:
  // The caller holds mutex_. Empty batches are never queued, and the fresh Batch resets bytes,
  // which a move leaves as it was.
  void CloseBatchLocked() {
    if (current_.logs.empty())
      return;
    ready_.push_back(std::move(current_));
    current_ = Batch();
  }

  // Closes a batch once it has been open for packet_timeout_ms.
  void CloseLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closing_) {
      if (current_.logs.empty()) {
        wake_.wait(lock);
        continue;
      }
      // Worked out again after each wake-up, since AddLog may have closed that batch and opened a
      // newer one.
      auto due = current_.opened + std::chrono::milliseconds(config_.packet_timeout_ms);
      if (SteadyClock::now() >= due) {
        CloseBatchLocked();
        wake_.notify_all();
      } else {
        wake_.wait_until(lock, due);
      }
    }
  }

  void SendLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return aborting_ || !ready_.empty() || closing_; });
      // While closing, senders go on until the queue is empty. Once aborting, they leave the
      // remaining batches to the destructor.
      if (aborting_ || (closing_ && ready_.empty()))
        return;
      if (ready_.empty())
        continue;
      Batch batch = std::move(ready_.front());
      ready_.pop_front();
      ++in_flight_;
      // Unlocked during the transfer, so adding logs and the other senders are not held up by the
      // network.
      lock.unlock();
      Send(batch);
      lock.lock();
      --in_flight_;
      // Released whatever the result was, because a batch that failed is not queued again.
      held_bytes_ -= batch.bytes;
      drained_.notify_all();
    }
  }

  // Runs without mutex_ and reports exactly once per batch, with the outcome of the last attempt.
  void Send(const Batch& batch) {
    LogGroup group;
    group.logs = batch.logs;
    group.topic = config_.topic;
    group.tags = config_.tags;
    std::string raw = EncodeLogGroup(group);
    std::string compressed;
    if (!DeflateBody(raw, &compressed)) {
      Report(batch, kSendInvalid, 0, std::string(), "compression failed", raw);
      return;
    }
    net::HttpRequest request;
    request.method = "POST";
    request.url = url_;
    request.body = compressed;
    request.ca_bundle = config_.ca_bundle;
    request.resolve = config_.resolve;
    request.connect_timeout_ms = config_.connect_timeout_ms;
    request.total_timeout_ms = config_.total_timeout_ms;
    // The request gets a pointer to the flag, so the destructor can set it during a transfer. It
    // is atomic because it is used outside the mutex.
    request.abort = &abort_;
    request.max_body_bytes = 1024 * 1024;

    int attempts = config_.max_send_attempts > 0 ? config_.max_send_attempts : 1;
    int64_t backoff_ms = config_.retry_backoff_ms;
    int result = kSendNetworkError;
    std::string request_id, error_message;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      // Headers are built anew for each attempt so that they carry the current date.
      request.headers.clear();
      for (const auto& header :
           BuildPutLogsHeaders(config_.access_id, config_.access_key, config_.logstore,
                               compressed, raw.size(), HttpDateNow())) {
        request.headers.push_back(header.first + ": " + header.second);
      }
      net::HttpResponse response;
      net::PerformHttpRequest(request, &response);
      request_id = response.GetHeader("x-log-requestid");
      if (response.error == net::kHttpOk && response.status >= 200 && response.status < 300) {
        result = kSendOk;
        error_message.clear();
        break;
      }
      // A 4xx answer ends the attempts at once. Other statuses outside 2xx, and transport errors,
      // are tried again.
      if (response.error == net::kHttpOk && response.status >= 400 && response.status < 500) {
        result = response.status == 401 || response.status == 403 ? kSendUnauthorized
                                                                   : kSendClientError;
        error_message = "HTTP " + std::to_string(response.status) + ": " + response.body;
        break;
      }
      if (response.error == net::kHttpOk) {
        result = kSendServerError;
        error_message = "HTTP " + std::to_string(response.status) + ": " + response.body;
      } else {
        result = kSendNetworkError;
        error_message = response.error_message;
      }
      // No wait follows the last attempt. With 3 attempts and a backoff of 100 ms, the waits are
      // 100 and 200 ms.
      if (attempt + 1 < attempts && !WaitBackoff(backoff_ms))
        break;  // destruction cut the wait short
      backoff_ms *= 2;
    }
    Report(batch, result, compressed.size(), request_id, error_message, raw);
  }

  // false when the producer is aborting.
  bool WaitBackoff(int64_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wake_ is also notified for every added log. The predicate keeps those wake-ups from
    // shortening the wait.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return aborting_; });
  }

  // The callback runs without mutex_, so it may add logs. With several senders it can run on more
  // than one thread at once, and it must not destroy the producer, whose destructor joins these
  // threads.
  void Report(const Batch& batch, int result, size_t compressed_bytes,
              const std::string& request_id, const std::string& error_message,
              const std::string& raw) {
    if (on_send_done_)
      on_send_done_(config_.logstore, result, batch.bytes, compressed_bytes, request_id,
                    error_message, raw);
  }

  const LogProducerConfig config_;
  const SendDoneCallback on_send_done_;
  std::string url_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  Batch current_;
  std::deque<Batch> ready_;
  size_t held_bytes_ = 0;
  int in_flight_ = 0;
  bool closing_ = false;
  bool aborting_ = false;
  std::atomic<bool> abort_{false};
  std::vector<std::thread> senders_;
  std::thread closer_;
};

int LogProducerClient::AddLogWithLen(size_t pair_count, const char* const* keys,
                                     const size_t* key_lengths, const char* const* values,
                                     const size_t* value_lengths, int flush) {
  return producer_->impl_->AddLog(pair_count, keys, key_lengths, values, value_lengths, flush);
}

// Returns null when the endpoint, project or logstore is empty, or the endpoint is not https.
std::unique_ptr<LogProducer> LogProducer::Create(const LogProducerConfig& config,
                                                 SendDoneCallback on_send_done) {
  if (config.endpoint.empty() || config.project.empty() || config.logstore.empty() ||
      !IsAcceptedEndpoint(config.endpoint)) {
    return nullptr;
  }
  return std::unique_ptr<LogProducer>(new LogProducer(config, std::move(on_send_done)));
}

// The client points back to this producer and is a member of it, so it must not be used after the
// producer is gone.
LogProducer::LogProducer(const LogProducerConfig& config, SendDoneCallback on_send_done)
    : impl_(std::make_unique<Impl>(config, std::move(on_send_done))), client_(this) {}

// Defined here because Impl is complete only in this file, and unique_ptr needs the full type to
// delete it.
LogProducer::~LogProducer() = default;

LogProducerClient* LogProducer::GetClient() {
  return &client_;
}

size_t LogProducer::HeldBytes() const {
  return impl_->HeldBytes();
}

}  // namespace sls
}  // namespace platform
