// The one door through which a deliverable sends records to the remote log
// service: one producer per logstore, made on first use, and a fan-out of the
// send results to registered listeners.
#ifndef SRC_SLS_HELPER_SLS_HELPER_H_
#define SRC_SLS_HELPER_SLS_HELPER_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/settings/builtin_settings.h"

namespace platform {
namespace sls {
class LogProducer;
}
}  // namespace platform

namespace sls_helper {

enum class FlushMode {
  kCaller,  // the caller's flush flag
  kAlways,
  kNever,
};

// How a deliverable uses the log service; chosen once, before the first record.
// The default is the client's: encrypted "content", the caller's flush, topic
// "pc" and the platform tag, send callbacks. Empty keys use the built-in pair.
struct Policy {
  bool encrypt = true;
  FlushMode flush = FlushMode::kCaller;
  bool topic_and_tag = true;
  bool send_callbacks = true;
  std::string access_key_id;
  std::string access_key_secret;
};

// (configuration name, result code, log bytes, compressed bytes, request id,
// error message, raw buffer). Result 0 means sent.
using SendCallback =
    std::function<void(const std::string& config_name, int result, size_t log_bytes,
                       size_t compressed_bytes, const std::string& request_id,
                       const std::string& error_message, const std::string& raw_buffer)>;

class SLSHelper {
 public:
  // The process-wide helper, made on first use from the process settings'
  // built-in values.
  static SLSHelper* GetInstance();
  // The process-wide helper when GetInstance has made it, else null.
  static SLSHelper* ExistingInstance();

  explicit SLSHelper(const settings::BuiltinSettings& builtins);
  ~SLSHelper();  // Shutdown()
  SLSHelper(const SLSHelper&) = delete;
  SLSHelper& operator=(const SLSHelper&) = delete;

  void SetPolicy(const Policy& policy);
  // Empty values are ignored; they apply to producers made afterwards.
  void SetEndpoint(const std::string& endpoint);
  void SetProject(const std::string& project);

  // 0 when the environment is ready (at once when it already was).
  int InitEnv();
  // 0 queued; 1 empty logstore or text, or a text that is not a JSON object;
  // 2 no producer or the producer refused the log; 3 the endpoint is not https
  // (platform::sls::IsAcceptedEndpoint), so nothing is sent; 4 the record could not be
  // encrypted (a key or IV of the wrong size), so nothing is queued.
  int SendLog(const std::string& logstore, const std::string& text, bool flush = false);
  // One log of the object's members, in name order, into |producer|. Same codes.
  int AddJsonLog(const std::string& text, platform::sls::LogProducer* producer, bool flush);
  std::unique_ptr<platform::sls::LogProducer> CreateProducer(const std::string& logstore);

  // 0 for an empty callback; else its id (1, 2, ...). Callbacks run on send
  // threads under the callback lock, so they must not add or remove callbacks;
  // once RemoveSendCallback returns, that callback is never called again.
  int AddSendCallback(SendCallback callback);
  void RemoveSendCallback(int id);

  // Sends what the producers hold, waiting at most the shutdown flush time,
  // and joins their threads. Later records make new producers.
  void Shutdown();

  size_t ProducerCount() const;

 private:
  void OnSendDone(const std::string& config_name, int result, size_t log_bytes,
                  size_t compressed_bytes, const std::string& request_id,
                  const std::string& error_message, const std::string& raw_buffer);

  const settings::BuiltinSettings builtins_;

  mutable std::mutex producer_lock_;
  Policy policy_;
  std::string endpoint_;
  std::string project_;
  bool env_initialized_ = false;
  std::map<std::string, std::unique_ptr<platform::sls::LogProducer>> producers_;

  std::mutex callback_lock_;
  std::map<int, SendCallback> callbacks_;
  int callback_counter_ = 0;
};

}  // namespace sls_helper

#endif  // SRC_SLS_HELPER_SLS_HELPER_H_
