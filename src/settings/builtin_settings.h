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
#include <vector>

namespace Json {
class Value;
}

namespace settings {

// The HttpDNS resolver's deployment values. Hosts may carry a ":port".
struct HttpDnsSettings {
  // Configuration service, by environment ("online" picks production).
  std::string production_config_host = "httpdns-config.zarnclient.example";
  std::string development_config_host = "httpdns-config-dev.zarnclient.example";
  // Addresses tried for the configuration host when it cannot be reached by name.
  std::vector<std::string> config_fallback_ips = {"203.0.113.10"};
  // Resolve service address used until the service list is known.
  std::string default_service_ip = "203.0.113.20";
  // Account that names the HttpDNS account in request paths, and its signing secret.
  std::string account_id = "174209";
  std::string signing_secret = "5f0c2a9e7b3d4816a2c9e0f7d1b8a364";
  // Public lookup of the client's own address.
  std::string client_ip_lookup_host = "pv.zarnclient.example";
  // Scheme of the signed resolve request.
  std::string resolve_scheme = "https";
  // How long one start-up attempt waits for its three requests.
  int64_t startup_attempt_wait_ms = 10000;
  int64_t refresh_interval_ms = 30 * 60 * 1000;
  int64_t config_interval_ms = 5 * 60 * 1000;
  // A cache file older than this is not trusted.
  int64_t cache_freshness_limit_s = 86400;
  // The hosts the deployment has HttpDNS serve, known before the
  // configuration service answers: the browser's engine sends them through
  // its page proxy from the first run on, cache or none. "host" is used on
  // the https and http ports, "host:port" on that port only.
  std::vector<std::string> preresolve_hosts;
};

// The default plug-in's values.
struct AmbrelSettings {
  // The key sent with the plug-in update check and the key mixed into the
  // signed update-information request. The deployment supplies the real
  // values; these are placeholders.
  std::string request_key = "placeholderrequestky";
  std::string signing_key = "PlaceholderSigningKey01";
  // Its transfers: the connect bound, and the low-speed bound (below one byte
  // per second for this long a transfer is abandoned).
  int64_t connect_timeout_ms = 15000;
  int64_t low_speed_timeout_ms = 30000;
};

// The uploader's values, read by the crash and log uploader and by the
// installer's log upload.
struct UploaderSettings {
  // The key mixed into the signature of the storage-credential request,
  // shared with the service. The deployment supplies the real value; this is
  // a placeholder of the same length.
  std::string credential_signing_key = "PlaceholderUploadKey023";
  // Upper bound on the attempts one file gets, whatever retry_times says.
  int64_t max_upload_attempts = 20;
  // Base addresses of the install API server that the installer's log upload
  // asks for credentials and registers with. Only https addresses are used.
  std::string install_api_production_url = "https://install-api.zarnclient.example/";
  std::string install_api_development_url = "https://install-api-dev.zarnclient.example/";
};

// The audio test plug-in's voice library keys and service. The deployment
// supplies the real service address; this one is a placeholder.
struct RendleSettings {
  std::string app_key = "q826";
  std::string secret_key = "5f0e9b27d4c18a63e7b2049fd6a3c815";
  std::string service_url = "wss://voice-eval.zarnclient.example";
  // How long the buffer path waits for its turn and for its result.
  int64_t result_wait_ms = 30000;
};

// The downloader plug-in's outside tools and their limits. Tool paths are
// absolute, so the search path never decides what runs.
struct HollinSettings {
  std::string curl_path = "/usr/bin/curl";
  std::string seven_zip_path = "/usr/bin/7z";
  std::string bspatch_path = "/usr/bin/bspatch";
  // Wall-clock bound of one tool run; a tool over it is killed.
  int64_t tool_timeout_ms = 2 * 60 * 60 * 1000;
  // curl's connect bound, and its stall bound: below one byte per second for
  // this long a transfer is abandoned. Whole seconds reach curl.
  int64_t curl_connect_timeout_ms = 15000;
  int64_t curl_stall_timeout_ms = 30000;
};

// The tool plug-in's services, keys and measurement timings. The deployment
// supplies the real hosts, token and key; these are placeholders of the same
// form. Hosts may carry a ":port".
struct FennickSettings {
  // The storage-token service (https) and the token sent in its "token" header.
  std::string sts_host = "api.zarnclient.example";
  std::string sts_token =
      "placeholder0sts0token0of0the0class0api0server0placeholder0sts0token0of0the0class0api0"
      "server0placeholder0sts0token0of0the0class0api0server0placeholder0sts0token0of0the0class"
      "0api0server0place0123456789_-";
  // The speed-test file's server (http).
  std::string download_host = "download.zarnclient.example";
  // The signed lookup of an address (http, "/ip?ip=...&sign=...") with its
  // 32-character key. The public IP-location service ("/cityjson") is the
  // HttpDNS resolver's client_ip_lookup_host.
  std::string ip_lookup_host = "iplookup.zarnclient.example";
  std::string ip_lookup_key = "0123456789abcdef0123456789abcdef";
  // Probe targets by region, and the default probe host.
  std::string probe_server_north = "198.51.100.11";
  std::string probe_server_east = "198.51.100.12";
  std::string probe_server_south = "198.51.100.13";
  std::string default_probe_host = "probe.zarnclient.example";
  // The three public web hosts pinged for the reports and social requests,
  // with the short names the pages see.
  std::vector<std::string> public_hosts = {"www.baidu.com", "www.qq.com", "www.163.com"};
  std::vector<std::string> public_host_names = {"baidu", "qq", "netease"};
  // One echo's time-out and the pause after it.
  int64_t echo_timeout_ms = 1000;
  int64_t echo_pause_ms = 1000;
  // The system sampler's period and the waits inside one sample.
  int64_t sample_period_ms = 5000;
  int64_t sample_wait_ms = 500;
  // Earliest next refresh of the sample cache, and the retry pause of the
  // client's CPU reading.
  int64_t cache_refresh_interval_ms = 10000;
  int64_t cache_retry_pause_ms = 1000;
  // The report ticker's tick.
  int64_t report_tick_ms = 1000;
  // Bounds of every transfer and of a name lookup.
  int64_t http_connect_timeout_ms = 10000;
  int64_t http_total_timeout_ms = 30000;
  int64_t upload_total_timeout_ms = 60000;
  int64_t name_lookup_timeout_ms = 5000;
  // The largest base64 text a saved picture may arrive as.
  int64_t max_saved_picture_base64 = 64 * 1024 * 1024;
  // Folders a PDF job may read and write below, besides the data, temp,
  // desktop and documents folders. Replaces those when set from app.json.
  std::vector<std::string> pdf_allowed_roots;
  // The camera devices' folder.
  std::string video_device_root = "/dev";
  // Where the DNS servers are read.
  std::string resolv_conf_path = "/etc/resolv.conf";
};

// The voice plug-in's class-API server (its server-time endpoint), the bounds
// of its requests and its microphone. The deployment supplies the real host;
// this one is a placeholder.
struct TindleSettings {
  std::string class_api_host = "https://class-api.zarnclient.example";
  int64_t connect_timeout_ms = 10000;
  int64_t total_timeout_ms = 30000;
  // Downloads have no total bound: one that moves no byte for this long fails.
  int64_t low_speed_timeout_ms = 30000;
  // Server-time and credential answers larger than this are refused.
  int64_t max_body_bytes = 1024 * 1024;
  // The microphone: "auto" (PulseAudio when a server answers, else ALSA),
  // "pulse" or "alsa", and a device name (empty: the default one).
  std::string audio_backend = "auto";
  std::string audio_device;
};

struct BuiltinSettings {
  // Remote log service.
  std::string sls_endpoint = "https://log.zarnclient.example";
  std::string sls_project = "zarnclient";
  std::string sls_access_key_id = "HwQ8RzNc3VkT6BmYp2XsLf9D";
  std::string sls_access_key_secret = "Zt4Wq9LmBv2XcR7NsK1HpD6JyFa3Ge";
  // The updater's own key pair of the same log service account.
  std::string updater_sls_access_key_id = "Pr4nD3lUpd8Kq2Xz";
  std::string updater_sls_access_key_secret = "Ud7Lm2Qw9Rt4Yx6Nb1Vc3Zp8Hs5Kj0";
  // AES-128-CBC key and IV of every record's "content"; the service decrypts
  // with them, so they stay fixed per deployment.
  std::string record_aes_key = "Kp9DsXa3MfGt7NwU";
  std::string record_aes_iv = "Wn4TcRh8JyLq2VbE";

  // Time service: its URL, and the only host whose answers are trusted.
  std::string time_stamp_server_url =
      "https://time.zarnclient.example/rest/api3.do?api=mtop.common.getTimestamp";
  std::string time_service_trusted_host = "time.zarnclient.example";

  // HTTPS trust: a CA bundle file and a hashed CA folder; both empty use the
  // system's store.
  std::string ca_bundle;
  std::string ca_folder;

  // The cloud configuration service's signing key: 44 characters in base-64
  // form, used as those bytes. The deployment supplies the real value; this is
  // a placeholder of the same form.
  std::string cloud_config_signing_key = "UGxhY2Vob2xkZXJDbG91ZENvbmZpZ1NpZ25pbmdLZXk=";

  // Time-outs of every request the core services make.
  int64_t http_connect_timeout_ms = 10000;
  int64_t http_total_timeout_ms = 30000;
  // Downloads have no total bound: one that moves no byte for this long fails.
  int64_t low_speed_timeout_ms = 30000;
  // How long shutdown waits for queued records to reach the log service.
  int64_t shutdown_flush_timeout_ms = 3000;
  // Bytes of records a log-service producer holds before it refuses more.
  int64_t sls_max_buffer_bytes = 67108864;

  // Time between two samples of the process monitor.
  int64_t process_monitor_period_ms = 5000;

  // A plug-in's HTTP request through the host that neither sends nor
  // receives a byte for this long ends with the time-out error.
  int64_t extension_network_stall_timeout_ms = 30000;

  // The referrer of every request a local (zarn or localhost) page sends: the
  // origin of the service's public web site. The deployment supplies the real
  // one; this is a placeholder of its form.
  std::string local_page_referrer = "https://www.zarnclient.example/";

  HttpDnsSettings httpdns;
  AmbrelSettings ambrel;
  UploaderSettings uploader;
  RendleSettings rendle;
  HollinSettings hollin;
  FennickSettings fennick;
  TindleSettings tindle;

  // What ApplyAppJsonOverrides refused, one line each, for the caller to log (this library
  // sits below the log writer).
  std::vector<std::string> refused_settings;
};

// Applies the optional app.json members over |values|. A member that is missing,
// empty, or of the wrong kind leaves the value as it is. "sls_record_aes_key" and
// "sls_record_aes_iv" must be 16 bytes; another size is refused and noted in
// |values->refused_settings|. Members: the texts
// "sls_log_end_point", "sls_log_project_name", "sls_access_key_id",
// "sls_access_key_secret", "updater_sls_access_key_id",
// "updater_sls_access_key_secret", "sls_record_aes_key", "sls_record_aes_iv",
// "time_stamp_server_url", "time_service_trusted_host", "local_page_referrer",
// "ca_bundle", "ca_folder",
// "cloud_config_signing_key";
// the positive integers "http_connect_timeout_ms", "http_total_timeout_ms",
// "low_speed_timeout_ms", "shutdown_flush_timeout_ms", "process_monitor_period_ms",
// "extension_network_stall_timeout_ms".
// HttpDNS: the texts "httpdns_production_config_host",
// "httpdns_development_config_host", "httpdns_default_service_ip",
// "httpdns_account_id", "httpdns_signing_secret", "httpdns_client_ip_lookup_host",
// "httpdns_resolve_scheme"; the non-empty arrays of texts
// "httpdns_config_fallback_ips", "httpdns_preresolve_hosts"; the positive integers
// "httpdns_startup_attempt_wait_ms", "httpdns_refresh_interval_ms",
// "httpdns_config_interval_ms", "httpdns_cache_freshness_limit_s".
// Default plug-in: the texts "ambrel_request_key", "ambrel_signing_key"; the
// positive integers "ambrel_connect_timeout_ms", "ambrel_low_speed_timeout_ms".
// Uploader: the texts "uploader_credential_signing_key",
// "install_api_production_url", "install_api_development_url"; the positive
// integer "uploader_max_upload_attempts".
// Audio test plug-in: the texts "rendle_app_key", "rendle_secret_key",
// "rendle_service_url"; the positive integer "rendle_result_wait_ms".
// Downloader plug-in: the texts "hollin_curl_path", "hollin_7z_path",
// "hollin_bspatch_path"; the positive integers "hollin_tool_timeout_ms",
// "hollin_curl_connect_timeout_ms", "hollin_curl_stall_timeout_ms".
// Voice plug-in: the texts "tindle_class_api_host", "tindle_audio_backend",
// "tindle_audio_device"; the positive integers "tindle_connect_timeout_ms",
// "tindle_total_timeout_ms", "tindle_low_speed_timeout_ms",
// "tindle_max_body_bytes".
// Tool plug-in: the texts "fennick_sts_host", "fennick_sts_token",
// "fennick_download_host", "fennick_ip_lookup_host",
// "fennick_ip_lookup_key", "fennick_probe_server_north", "fennick_probe_server_east",
// "fennick_probe_server_south", "fennick_default_probe_host",
// "fennick_video_device_root", "fennick_resolv_conf_path"; the non-empty arrays of
// texts "fennick_public_hosts", "fennick_public_host_names" (three each),
// "fennick_pdf_allowed_roots"; the positive integers "fennick_echo_timeout_ms",
// "fennick_echo_pause_ms", "fennick_sample_period_ms", "fennick_sample_wait_ms",
// "fennick_cache_refresh_interval_ms", "fennick_cache_retry_pause_ms",
// "fennick_report_tick_ms", "fennick_http_connect_timeout_ms",
// "fennick_http_total_timeout_ms", "fennick_upload_total_timeout_ms",
// "fennick_name_lookup_timeout_ms", "fennick_max_saved_picture_base64".
void ApplyAppJsonOverrides(const Json::Value& app_json, BuiltinSettings* values);

}  // namespace settings

#endif  // SRC_SETTINGS_BUILTIN_SETTINGS_H_
