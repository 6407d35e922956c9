#include "src/settings/builtin_settings.h"

#include <json/value.h>

namespace settings {

namespace {

void OverrideText(const Json::Value& object, const char* name, std::string* value) {
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  if (member && member->isString() && !member->asString().empty())
    *value = member->asString();
}

void OverridePositive(const Json::Value& object, const char* name, int64_t* value) {
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  if (member && member->isIntegral() && member->isInt64() && member->asInt64() > 0)
    *value = member->asInt64();
}

void OverrideTextList(const Json::Value& object, const char* name,
                      std::vector<std::string>* value) {
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  if (!member || !member->isArray() || member->empty())
    return;
  std::vector<std::string> texts;
  for (const Json::Value& item : *member) {
    if (!item.isString() || item.asString().empty())
      return;
    texts.push_back(item.asString());
  }
  *value = std::move(texts);
}

// The record key and IV of AES-128-CBC are 16 bytes each; any other size would make every
// record unencryptable, so such a value is refused and the built-in one kept.
void OverrideSixteenBytes(const Json::Value& object, const char* name, std::string* value,
                          std::vector<std::string>* refused) {
  std::string given;
  OverrideText(object, name, &given);
  if (given.empty())
    return;
  if (given.size() == 16) {
    *value = given;
    return;
  }
  refused->push_back(std::string(name) + ": 16 bytes needed, " + std::to_string(given.size()) +
                     " given; the built-in value is kept");
}

}  // namespace

void ApplyAppJsonOverrides(const Json::Value& app_json, BuiltinSettings* values) {
  if (!values || !app_json.isObject())
    return;
  OverrideText(app_json, "sls_log_end_point", &values->sls_endpoint);
  OverrideText(app_json, "sls_log_project_name", &values->sls_project);
  OverrideText(app_json, "sls_access_key_id", &values->sls_access_key_id);
  OverrideText(app_json, "sls_access_key_secret", &values->sls_access_key_secret);
  OverrideText(app_json, "updater_sls_access_key_id", &values->updater_sls_access_key_id);
  OverrideText(app_json, "updater_sls_access_key_secret", &values->updater_sls_access_key_secret);
  OverrideSixteenBytes(app_json, "sls_record_aes_key", &values->record_aes_key,
                       &values->refused_settings);
  OverrideSixteenBytes(app_json, "sls_record_aes_iv", &values->record_aes_iv,
                       &values->refused_settings);
  OverrideText(app_json, "time_stamp_server_url", &values->time_stamp_server_url);
  OverrideText(app_json, "time_service_trusted_host", &values->time_service_trusted_host);
  OverrideText(app_json, "local_page_referrer", &values->local_page_referrer);
  OverrideText(app_json, "ca_bundle", &values->ca_bundle);
  OverrideText(app_json, "ca_folder", &values->ca_folder);
  OverridePositive(app_json, "http_connect_timeout_ms", &values->http_connect_timeout_ms);
  OverridePositive(app_json, "http_total_timeout_ms", &values->http_total_timeout_ms);
  OverridePositive(app_json, "low_speed_timeout_ms", &values->low_speed_timeout_ms);
  OverridePositive(app_json, "shutdown_flush_timeout_ms", &values->shutdown_flush_timeout_ms);
  OverridePositive(app_json, "sls_max_buffer_bytes", &values->sls_max_buffer_bytes);
  OverridePositive(app_json, "process_monitor_period_ms", &values->process_monitor_period_ms);
  OverridePositive(app_json, "extension_network_stall_timeout_ms",
                   &values->extension_network_stall_timeout_ms);

  HttpDnsSettings& httpdns = values->httpdns;
  OverrideText(app_json, "httpdns_production_config_host", &httpdns.production_config_host);
  OverrideText(app_json, "httpdns_development_config_host", &httpdns.development_config_host);
  OverrideText(app_json, "httpdns_default_service_ip", &httpdns.default_service_ip);
  OverrideText(app_json, "httpdns_account_id", &httpdns.account_id);
  OverrideText(app_json, "httpdns_signing_secret", &httpdns.signing_secret);
  OverrideText(app_json, "httpdns_client_ip_lookup_host", &httpdns.client_ip_lookup_host);
  OverrideText(app_json, "httpdns_resolve_scheme", &httpdns.resolve_scheme);
  OverrideTextList(app_json, "httpdns_config_fallback_ips", &httpdns.config_fallback_ips);
  OverridePositive(app_json, "httpdns_startup_attempt_wait_ms", &httpdns.startup_attempt_wait_ms);
  OverridePositive(app_json, "httpdns_refresh_interval_ms", &httpdns.refresh_interval_ms);
  OverridePositive(app_json, "httpdns_config_interval_ms", &httpdns.config_interval_ms);
  OverridePositive(app_json, "httpdns_cache_freshness_limit_s", &httpdns.cache_freshness_limit_s);

  OverrideText(app_json, "cloud_config_signing_key", &values->cloud_config_signing_key);

  AmbrelSettings& ambrel = values->ambrel;
  OverrideText(app_json, "ambrel_request_key", &ambrel.request_key);
  OverrideText(app_json, "ambrel_signing_key", &ambrel.signing_key);
  OverridePositive(app_json, "ambrel_connect_timeout_ms", &ambrel.connect_timeout_ms);
  OverridePositive(app_json, "ambrel_low_speed_timeout_ms", &ambrel.low_speed_timeout_ms);

  RendleSettings& rendle = values->rendle;
  OverrideText(app_json, "rendle_app_key", &rendle.app_key);
  OverrideText(app_json, "rendle_secret_key", &rendle.secret_key);
  OverrideText(app_json, "rendle_service_url", &rendle.service_url);
  OverridePositive(app_json, "rendle_result_wait_ms", &rendle.result_wait_ms);

  HollinSettings& hollin = values->hollin;
  OverrideText(app_json, "hollin_curl_path", &hollin.curl_path);
  OverrideText(app_json, "hollin_7z_path", &hollin.seven_zip_path);
  OverrideText(app_json, "hollin_bspatch_path", &hollin.bspatch_path);
  OverridePositive(app_json, "hollin_tool_timeout_ms", &hollin.tool_timeout_ms);
  OverridePositive(app_json, "hollin_curl_connect_timeout_ms", &hollin.curl_connect_timeout_ms);
  OverridePositive(app_json, "hollin_curl_stall_timeout_ms", &hollin.curl_stall_timeout_ms);

  TindleSettings& tindle = values->tindle;
  OverrideText(app_json, "tindle_class_api_host", &tindle.class_api_host);
  OverrideText(app_json, "tindle_audio_backend", &tindle.audio_backend);
  OverrideText(app_json, "tindle_audio_device", &tindle.audio_device);
  OverridePositive(app_json, "tindle_connect_timeout_ms", &tindle.connect_timeout_ms);
  OverridePositive(app_json, "tindle_total_timeout_ms", &tindle.total_timeout_ms);
  OverridePositive(app_json, "tindle_low_speed_timeout_ms", &tindle.low_speed_timeout_ms);
  OverridePositive(app_json, "tindle_max_body_bytes", &tindle.max_body_bytes);

  UploaderSettings& uploader = values->uploader;
  OverrideText(app_json, "uploader_credential_signing_key", &uploader.credential_signing_key);
  OverridePositive(app_json, "uploader_max_upload_attempts", &uploader.max_upload_attempts);
  OverrideText(app_json, "install_api_production_url", &uploader.install_api_production_url);
  OverrideText(app_json, "install_api_development_url", &uploader.install_api_development_url);

  FennickSettings& fennick = values->fennick;
  OverrideText(app_json, "fennick_sts_host", &fennick.sts_host);
  OverrideText(app_json, "fennick_sts_token", &fennick.sts_token);
  OverrideText(app_json, "fennick_download_host", &fennick.download_host);
  OverrideText(app_json, "fennick_ip_lookup_host", &fennick.ip_lookup_host);
  OverrideText(app_json, "fennick_ip_lookup_key", &fennick.ip_lookup_key);
  OverrideText(app_json, "fennick_probe_server_north", &fennick.probe_server_north);
  OverrideText(app_json, "fennick_probe_server_east", &fennick.probe_server_east);
  OverrideText(app_json, "fennick_probe_server_south", &fennick.probe_server_south);
  OverrideText(app_json, "fennick_default_probe_host", &fennick.default_probe_host);
  OverrideText(app_json, "fennick_video_device_root", &fennick.video_device_root);
  OverrideText(app_json, "fennick_resolv_conf_path", &fennick.resolv_conf_path);
  std::vector<std::string> hosts;
  OverrideTextList(app_json, "fennick_public_hosts", &hosts);
  if (hosts.size() == 3)
    fennick.public_hosts = hosts;
  std::vector<std::string> names;
  OverrideTextList(app_json, "fennick_public_host_names", &names);
  if (names.size() == 3)
    fennick.public_host_names = names;
  OverrideTextList(app_json, "fennick_pdf_allowed_roots", &fennick.pdf_allowed_roots);
  OverridePositive(app_json, "fennick_echo_timeout_ms", &fennick.echo_timeout_ms);
  OverridePositive(app_json, "fennick_echo_pause_ms", &fennick.echo_pause_ms);
  OverridePositive(app_json, "fennick_sample_period_ms", &fennick.sample_period_ms);
  OverridePositive(app_json, "fennick_sample_wait_ms", &fennick.sample_wait_ms);
  OverridePositive(app_json, "fennick_cache_refresh_interval_ms",
                   &fennick.cache_refresh_interval_ms);
  OverridePositive(app_json, "fennick_cache_retry_pause_ms", &fennick.cache_retry_pause_ms);
  OverridePositive(app_json, "fennick_report_tick_ms", &fennick.report_tick_ms);
  OverridePositive(app_json, "fennick_http_connect_timeout_ms", &fennick.http_connect_timeout_ms);
  OverridePositive(app_json, "fennick_http_total_timeout_ms", &fennick.http_total_timeout_ms);
  OverridePositive(app_json, "fennick_upload_total_timeout_ms", &fennick.upload_total_timeout_ms);
  OverridePositive(app_json, "fennick_name_lookup_timeout_ms", &fennick.name_lookup_timeout_ms);
  OverridePositive(app_json, "fennick_max_saved_picture_base64",
                   &fennick.max_saved_picture_base64);
}

}  // namespace settings
