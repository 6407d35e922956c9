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

}  // namespace

void ApplyAppJsonOverrides(const Json::Value& app_json, BuiltinSettings* values) {
  if (!values || !app_json.isObject())
    return;
  OverrideText(app_json, "sls_log_end_point", &values->sls_endpoint);
  OverrideText(app_json, "sls_log_project_name", &values->sls_project);
  OverrideText(app_json, "sls_access_key_id", &values->sls_access_key_id);
  OverrideText(app_json, "sls_access_key_secret", &values->sls_access_key_secret);
  OverrideText(app_json, "sls_record_aes_key", &values->record_aes_key);
  OverrideText(app_json, "sls_record_aes_iv", &values->record_aes_iv);
  OverrideText(app_json, "time_stamp_server_url", &values->time_stamp_server_url);
  OverrideText(app_json, "time_service_trusted_host", &values->time_service_trusted_host);
  OverrideText(app_json, "ca_bundle", &values->ca_bundle);
  OverridePositive(app_json, "http_connect_timeout_ms", &values->http_connect_timeout_ms);
  OverridePositive(app_json, "http_total_timeout_ms", &values->http_total_timeout_ms);
  OverridePositive(app_json, "shutdown_flush_timeout_ms", &values->shutdown_flush_timeout_ms);
  OverrideText(app_json, "ambrel_request_key", &values->ambrel_request_key);
  OverrideText(app_json, "ambrel_signing_key", &values->ambrel_signing_key);
  OverridePositive(app_json, "ambrel_connect_timeout_ms", &values->ambrel_connect_timeout_ms);
  OverridePositive(app_json, "ambrel_low_speed_timeout_ms", &values->ambrel_low_speed_timeout_ms);
}

}  // namespace settings
