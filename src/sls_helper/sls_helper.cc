/*
 * Sends JSON records to a remote log service through one producer per logstore. SendLog validates
 * the text, finds or creates the producer, encrypts the text if the policy says so, and passes it
 * to AddJsonLog, which splits an object into key and value arrays for the producer's client.
 * Results come back through OnSendDone to the registered callbacks. One lock guards the producers
 * and their configuration, another the callbacks, so reporting a result does not wait for a
 * sender. Shutdown empties the producer map and joins the threads that destroy the producers.
 */
#include "src/sls_helper/sls_helper.h"

#include <json/json.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "platform/sls/log_producer.h"
#include "src/crypto/crypto_util.h"
#include "src/settings/core_settings.h"

namespace sls_helper {

namespace {

constexpr int kSendOk = 0;
constexpr int kNothingToSend = 1;
constexpr int kNoProducer = 2;
constexpr int kEndpointRefused = 3;
constexpr int kEncryptionFailed = 4;

// Text goes out without quotes and null as an empty value, while arrays and objects become compact
// JSON with a newline at the end. So "a" gives a, and [1,2] gives [1,2] plus the newline.
std::string ValueText(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return std::string();
    case Json::stringValue:
      return value.asString();
    case Json::booleanValue:
      return value.asBool() ? "true" : "false";
    case Json::intValue:
      return std::to_string(value.asInt64());
    case Json::uintValue:
      return std::to_string(value.asUInt64());
    case Json::realValue:
      return value.asString();
    default:
      return platform::base::WriteCompactJson(value) + "\n";
  }
}

}  // namespace

namespace {
std::atomic<SLSHelper*> g_sls_helper{nullptr};
}  // namespace

SLSHelper* SLSHelper::GetInstance() {
  static std::once_flag once;
  // The built-in values are copied once, at the first call; a SetCoreSettings made after that does
  // not reach this helper.
  std::call_once(once, [] { g_sls_helper = new SLSHelper(settings::GetCoreSettings()->builtins); });
  return g_sls_helper.load();
}

SLSHelper* SLSHelper::ExistingInstance() {
  return g_sls_helper.load();
}

SLSHelper::SLSHelper(const settings::BuiltinSettings& builtins)
    : builtins_(builtins), endpoint_(builtins.sls_endpoint), project_(builtins.sls_project) {}

SLSHelper::~SLSHelper() {
  Shutdown();
}

// Encryption and flush mode are read for each record, so a change applies at once. Keys, topic,
// tags and the callback choice are fixed when a producer is created, so existing producers keep
// the old ones.
void SLSHelper::SetPolicy(const Policy& policy) {
  std::lock_guard<std::mutex> lock(producer_lock_);
  policy_ = policy;
}

void SLSHelper::SetEndpoint(const std::string& endpoint) {
  if (endpoint.empty())
    return;
  std::lock_guard<std::mutex> lock(producer_lock_);
  endpoint_ = endpoint;
}

void SLSHelper::SetProject(const std::string& project) {
  if (project.empty())
    return;
  std::lock_guard<std::mutex> lock(producer_lock_);
  project_ = project;
}

int SLSHelper::InitEnv() {
  std::lock_guard<std::mutex> lock(producer_lock_);
  if (env_initialized_)
    return 0;
  int result = platform::sls::LogProducerEnvInit();
  // A failed start leaves the flag false, so the next call tries again.
  if (result == 0)
    env_initialized_ = true;
  platform::sls::SetLogProducerDiagnosticLevel(1);
  return result;
}

std::unique_ptr<platform::sls::LogProducer> SLSHelper::CreateProducer(const std::string& logstore) {
  // Called with producer_lock_ held.
  platform::sls::LogProducerConfig config;
  config.endpoint = endpoint_;
  config.project = project_;
  config.logstore = logstore;
  config.access_id =
      policy_.access_key_id.empty() ? builtins_.sls_access_key_id : policy_.access_key_id;
  config.access_key = policy_.access_key_secret.empty() ? builtins_.sls_access_key_secret
                                                        : policy_.access_key_secret;
  config.packet_log_bytes = 4194304;
  config.packet_log_count = 4000;
  config.packet_timeout_ms = 3000;
  config.max_buffer_limit = static_cast<size_t>(builtins_.sls_max_buffer_bytes);
  if (policy_.topic_and_tag) {
    config.topic = "pc";
    config.tags = {{"__platform_type__", "win"}};
  }
  config.send_thread_count = 4;
  config.ca_bundle = builtins_.ca_bundle;
  config.connect_timeout_ms = builtins_.http_connect_timeout_ms;
  config.total_timeout_ms = builtins_.http_total_timeout_ms;
  // Sets how long destroying a producer may wait, which is the bound Shutdown relies on.
  config.destroy_timeout_ms = builtins_.shutdown_flush_timeout_ms;
  // Runs with the lock held, so other senders wait until the first record's producer is ready.
  platform::sls::SyncServerTime(config);
  platform::sls::SendDoneCallback on_done;
  if (policy_.send_callbacks) {
    // Captures a bare this, so the producer must not outlive the helper. For those in the map, the
    // destructor ensures it through Shutdown.
    on_done = [this](const std::string& name, int result, size_t log_bytes, size_t compressed,
                     const std::string& request_id, const std::string& error,
                     const std::string& raw) {
      OnSendDone(name, result, log_bytes, compressed, request_id, error, raw);
    };
  }
  return platform::sls::LogProducer::Create(config, std::move(on_done));
}

int SLSHelper::SendLog(const std::string& logstore, const std::string& text, bool flush) {
  if (logstore.empty() || text.empty())
    return kNothingToSend;
  // Only the verdict matters here. Parsing before the lock rejects bad text without blocking other
  // senders or creating a producer for it.
  Json::Value ignored;
  if (!platform::base::ParseJsonObject(text, &ignored))
    return kNothingToSend;
  std::lock_guard<std::mutex> lock(producer_lock_);
  // Tests the current endpoint on each record, so a refused one also stops logstores whose
  // producer was made with an earlier, accepted endpoint.
  if (!platform::sls::IsAcceptedEndpoint(endpoint_))
    return kEndpointRefused;
  auto found = producers_.find(logstore);
  if (found == producers_.end()) {
    std::unique_ptr<platform::sls::LogProducer> producer = CreateProducer(logstore);
    // A failure is not stored, so the next record for this logstore tries to create the producer
    // again.
    if (!producer)
      return kNoProducer;
    found = producers_.emplace(logstore, std::move(producer)).first;
  }
  bool effective_flush = policy_.flush == FlushMode::kAlways ||
                         (policy_.flush == FlushMode::kCaller && flush);
  // Unencrypted, {"a":1} becomes a log with key a and value 1. Encrypted, the same text becomes a
  // single key, content, holding the cipher text of the whole object.
  if (!policy_.encrypt)
    return AddJsonLog(text, found->second.get(), effective_flush);
  crypto::CryptoUtil::GetInstance();
  Json::Value record(Json::objectValue);
  const std::string content =
      crypto::AesCbcEncryptBase64(text, builtins_.record_aes_key, builtins_.record_aes_iv);
  // A key or IV of the wrong size gives no cipher text: an empty record is never queued.
  if (content.empty())
    return kEncryptionFailed;
  record["content"] = content;
  return AddJsonLog(platform::base::WriteCompactJson(record), found->second.get(),
                    effective_flush);
}

// Takes no lock itself, because SendLog calls it while holding producer_lock_ and that mutex is
// not recursive.
int SLSHelper::AddJsonLog(const std::string& text, platform::sls::LogProducer* producer,
                          bool flush) {
  if (!producer || !producer->GetClient())
    return kNoProducer;
  Json::Value object;
  if (!platform::base::ParseJsonObject(text, &object))
    return kNothingToSend;
  std::vector<std::string> keys = object.getMemberNames();
  // An empty object has nothing to log. With encryption on, SendLog wraps even "{}" in content, so
  // it does not end here.
  if (keys.empty())
    return kNothingToSend;
  std::vector<std::string> values;
  values.reserve(keys.size());
  for (const std::string& key : keys)
    values.push_back(ValueText(object[key]));
  // These arrays point into keys and values, so both must be complete before the pointers are
  // taken and stay unchanged until the client call returns.
  std::vector<const char*> key_pointers, value_pointers;
  std::vector<size_t> key_lengths, value_lengths;
  for (size_t i = 0; i < keys.size(); ++i) {
    key_pointers.push_back(keys[i].data());
    key_lengths.push_back(keys[i].size());
    value_pointers.push_back(values[i].data());
    value_lengths.push_back(values[i].size());
  }
  int result = producer->GetClient()->AddLogWithLen(keys.size(), key_pointers.data(),
                                                    key_lengths.data(), value_pointers.data(),
                                                    value_lengths.data(), flush ? 1 : 0);
  // Whatever the client's nonzero code is, callers see 2.
  return result == 0 ? kSendOk : kNoProducer;
}

int SLSHelper::AddSendCallback(SendCallback callback) {
  if (!callback)
    return 0;
  std::lock_guard<std::mutex> lock(callback_lock_);
  // Incrementing first makes the first id 1, keeps 0 free to mean "not registered", and does not
  // reuse ids after a removal.
  callbacks_[++callback_counter_] = std::move(callback);
  return callback_counter_;
}

void SLSHelper::RemoveSendCallback(int id) {
  // OnSendDone holds this lock for its whole loop, so the erase waits for a running callback to
  // finish. An unknown id changes nothing.
  std::lock_guard<std::mutex> lock(callback_lock_);
  callbacks_.erase(id);
}

void SLSHelper::OnSendDone(const std::string& config_name, int result, size_t log_bytes,
                           size_t compressed_bytes, const std::string& request_id,
                           const std::string& error_message, const std::string& raw_buffer) {
  std::lock_guard<std::mutex> lock(callback_lock_);
  for (auto& entry : callbacks_)
    entry.second(config_name, result, log_bytes, compressed_bytes, request_id, error_message,
                 raw_buffer);
}

void SLSHelper::Shutdown() {
  // Producers are moved out under the lock and destroyed after it is released. A callback that
  // runs during the final flush can then call SendLog without a deadlock, and a second Shutdown
  // finds an empty map.
  std::map<std::string, std::unique_ptr<platform::sls::LogProducer>> producers;
  {
    std::lock_guard<std::mutex> lock(producer_lock_);
    producers.swap(producers_);
  }
  // Each producer waits at most the flush time; waiting for them side by side
  // keeps the whole shutdown within that bound.
  std::vector<std::thread> closers;
  for (auto& entry : producers) {
    // Ownership passes from the map entry to the closing thread, which deletes the producer
    // exactly once.
    platform::sls::LogProducer* producer = entry.second.release();
    closers.emplace_back([producer] { delete producer; });
  }
  // Must finish before returning: send callbacks use this helper, and the destructor frees its
  // members right after Shutdown.
  for (std::thread& closer : closers)
    closer.join();
}

size_t SLSHelper::ProducerCount() const {
  std::lock_guard<std::mutex> lock(producer_lock_);
  return producers_.size();
}

}  // namespace sls_helper
