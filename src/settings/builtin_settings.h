// Built-in values of the core services: the one place that holds the log
// service's endpoint, project and key pair, the record cipher's key and IV, the
// time service and the network time-outs. Every value can be replaced from
// app.json (ApplyAppJsonOverrides), which is also how tests point the services
// and the CA bundle at loopback.
//
// None of these values may appear in a log line or a report record.
#ifndef SRC_SETTINGS_BUILTIN_SETTINGS_H_
#define SRC_SETTINGS_BUILTIN_SETTINGS_H_

#include <cstdint>
#include <string>

namespace Json {
class Value;
}

namespace settings {

struct BuiltinSettings {
  // Remote log service.
  std::string sls_endpoint = "https://log.zarnclient.example";
  std::string sls_project = "zarnclient";
  std::string sls_access_key_id = "HwQ8RzNc3VkT6BmYp2XsLf9D";
  std::string sls_access_key_secret = "Zt4Wq9LmBv2XcR7NsK1HpD6JyFa3Ge";
  // AES-128-CBC key and IV of every record's "content"; the service decrypts
  // with them, so they stay fixed per deployment.
  std::string record_aes_key = "Kp9DsXa3MfGt7NwU";
  std::string record_aes_iv = "Wn4TcRh8JyLq2VbE";

  // Time service: its URL, and the only host whose answers are trusted.
  std::string time_stamp_server_url =
      "https://time.zarnclient.example/rest/api3.do?api=mtop.common.getTimestamp";
  std::string time_service_trusted_host = "time.zarnclient.example";

  // HTTPS trust: a CA bundle file; empty uses the system's store.
  std::string ca_bundle;

  // Time-outs of every request the core services make.
  int64_t http_connect_timeout_ms = 10000;
  int64_t http_total_timeout_ms = 30000;
  // How long shutdown waits for queued records to reach the log service.
  int64_t shutdown_flush_timeout_ms = 3000;

  // Default plug-in. The key sent with the plug-in update check and the key
  // mixed into the signed update-information request; the deployment supplies
  // the real values, these are placeholders.
  std::string ambrel_request_key = "placeholderrequestky";
  std::string ambrel_signing_key = "PlaceholderSigningKey01";
  // Its transfers: the connect bound, and the low-speed bound (below one byte
  // per second for this long the transfer is abandoned).
  int64_t ambrel_connect_timeout_ms = 15000;
  int64_t ambrel_low_speed_timeout_ms = 30000;
};

// Applies the optional app.json members over |values|. A member that is missing,
// empty, or of the wrong kind leaves the value as it is. Members: the texts
// "sls_log_end_point", "sls_log_project_name", "sls_access_key_id",
// "sls_access_key_secret", "sls_record_aes_key", "sls_record_aes_iv",
// "time_stamp_server_url", "time_service_trusted_host", "ca_bundle",
// "ambrel_request_key", "ambrel_signing_key"; the positive integers
// "http_connect_timeout_ms", "http_total_timeout_ms",
// "shutdown_flush_timeout_ms", "ambrel_connect_timeout_ms",
// "ambrel_low_speed_timeout_ms".
void ApplyAppJsonOverrides(const Json::Value& app_json, BuiltinSettings* values);

}  // namespace settings

#endif  // SRC_SETTINGS_BUILTIN_SETTINGS_H_
