// Our producer for the remote log service, in place of the service's client
// kit: logs are gathered into batches per logstore, and send threads deliver
// each batch as one PutLogs request over HTTPS (protobuf LogGroup, deflate,
// signed headers). The calls keep the kit's meaning:
//
//   LogProducerEnvInit / LogProducerEnvDestroy   process-wide set-up
//   LogProducer::Create(config, on_send_done)    a producer, or null
//   LogProducer::GetClient()->AddLogWithLen(...) 0 when the log was taken
//   ~LogProducer                                 sends what it holds, bounded
#ifndef PLATFORM_SLS_LOG_PRODUCER_H_
#define PLATFORM_SLS_LOG_PRODUCER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace sls {

// Result codes of a send, as the send-done callback receives them.
enum SendResult {
  kSendOk = 0,
  kSendNetworkError = 1,    // no answer after the retries
  kSendServerError = 2,     // 5xx after the retries
  kSendUnauthorized = 3,    // 401 or 403, dropped at once
  kSendClientError = 4,     // any other 4xx, dropped at once
  kSendDiscarded = 5,       // still unsent when the producer was destroyed
  kSendInvalid = 6,         // the batch could not be encoded
};

// Results of AddLogWithLen.
enum AddResult {
  kAddOk = 0,
  kAddInvalid = 1,     // no pairs, or a null key or value
  kAddBufferFull = 2,  // past max_buffer_limit
  kAddClosed = 3,      // the producer is being destroyed
};

struct LogProducerConfig {
  std::string endpoint;  // "https://host[:port]"
  std::string project;
  std::string logstore;
  std::string access_id;
  std::string access_key;
  size_t packet_log_bytes = 4 * 1024 * 1024;
  size_t packet_log_count = 4000;
  int64_t packet_timeout_ms = 3000;
  size_t max_buffer_limit = 64 * 1024 * 1024;
  std::string topic;
  std::vector<std::pair<std::string, std::string>> tags;
  int send_thread_count = 4;

  // Transport.
  std::string ca_bundle;
  std::vector<std::string> resolve;  // CURLOPT_RESOLVE pins
  int64_t connect_timeout_ms = 10000;
  int64_t total_timeout_ms = 30000;
  // Attempts for network failures and 5xx answers, with doubling back-off.
  int max_send_attempts = 3;
  int64_t retry_backoff_ms = 200;
  // How long destruction waits for queued batches before discarding them.
  int64_t destroy_timeout_ms = 3000;
};

// (configuration name = logstore, result, log bytes, compressed bytes, request
// id, error message, raw LogGroup bytes). Runs on a send thread.
using SendDoneCallback =
    std::function<void(const std::string& config_name, int result, size_t log_bytes,
                       size_t compressed_bytes, const std::string& request_id,
                       const std::string& error_message, const std::string& raw_buffer)>;

// 0 on success (the transport's global set-up).
int LogProducerEnvInit();
void LogProducerEnvDestroy();
// The kit's diagnostic level; this producer writes no diagnostics of its own.
void SetLogProducerDiagnosticLevel(int level);
// The kit's one-time server-time synchronisation; record times come from the
// local clock here, so nothing is needed.
void SyncServerTime(const LogProducerConfig& config);

class LogProducer;

class LogProducerClient {
 public:
  // Takes one log of |pair_count| key-value pairs (lengths given, no NUL
  // needed). |flush| 1 closes the current batch so it is sent at once.
  int AddLogWithLen(size_t pair_count, const char* const* keys, const size_t* key_lengths,
                    const char* const* values, const size_t* value_lengths, int flush);

 private:
  friend class LogProducer;
  explicit LogProducerClient(LogProducer* producer) : producer_(producer) {}
  LogProducer* producer_;
};

// Whether an endpoint may be sent to: "https://host[:port]" or a bare "host[:port]" (which
// means https). Any other scheme is refused.
bool IsAcceptedEndpoint(const std::string& endpoint);

class LogProducer {
 public:
  // Null when the configuration has no endpoint, project or logstore, or an endpoint that
  // IsAcceptedEndpoint refuses.
  static std::unique_ptr<LogProducer> Create(const LogProducerConfig& config,
                                             SendDoneCallback on_send_done);
  // Closes the open batch, waits up to destroy_timeout_ms for the send threads
  // to deliver, aborts what is in flight, reports the rest as kSendDiscarded
  // and joins every thread.
  ~LogProducer();
  LogProducer(const LogProducer&) = delete;
  LogProducer& operator=(const LogProducer&) = delete;

  LogProducerClient* GetClient();
  // Bytes of logs taken but not yet sent or dropped.
  size_t HeldBytes() const;

 private:
  class Impl;
  friend class LogProducerClient;
  LogProducer(const LogProducerConfig& config, SendDoneCallback on_send_done);

  std::unique_ptr<Impl> impl_;
  LogProducerClient client_;
};

}  // namespace sls
}  // namespace platform

#endif  // PLATFORM_SLS_LOG_PRODUCER_H_
