/*
 * Lays the optional members of app.json over the built-in settings. Each section has a table that
 * ties a member name to a field by a pointer to member, and the field's type selects the check its
 * value must pass. Apply walks one table, reads each name through the small JSON helpers and
 * writes only values that pass, so anything else leaves the built-in value standing. The names lie
 * flat in one JSON object: each table is applied to that same object, and only the target section
 * differs.
 */
#include "src/settings/builtin_settings.h"

#include <json/value.h>

namespace settings {

namespace {

// One app.json member and the value of a settings section it replaces. A text
// replaces its value when it is a non-empty string, a number when it is a
// positive integer, a list when it is a non-empty array of non-empty strings
// (of exactly |list_size| of them where that is set).
template <typename Section>
struct Key {
  // kText and kSixteenBytes both store through |text| and differ only in the check that Apply
  // makes.
  enum Kind { kText, kSixteenBytes, kPositive, kTextList };

  // The type of the field picks the constructor, and with it the kind: a row naming a std::string
  // becomes kText, one naming an int64_t becomes kPositive. Rows therefore need not state a kind.
  Key(const char* key, std::string Section::*value) : name(key), kind(kText), text(value) {}
  Key(const char* key, int64_t Section::*value)
      : name(key), kind(kPositive), number(value) {}
  // A |size| of 0 accepts a list of any length above zero.
  Key(const char* key, std::vector<std::string> Section::*value, size_t size = 0)
      : name(key), kind(kTextList), list(value), list_size(size) {}
  // The record key and IV of AES-128-CBC are 16 bytes each; any other size would make every
  // record unencryptable, so such a value is refused and the built-in one kept.
  static Key SixteenBytes(const char* key_name, std::string Section::*value) {
    Key key(key_name, value);
    key.kind = kSixteenBytes;
    return key;
  }

  // Only the pointer is kept, so the name has to outlive the table; the rows use string literals.
  const char* name;
  Kind kind;
  // Just one of these three pointers is set, the one that fits |kind|. Using another would
  // dereference a null member pointer, which is why Apply switches on |kind| first.
  std::string Section::*text = nullptr;
  int64_t Section::*number = nullptr;
  std::vector<std::string> Section::*list = nullptr;
  size_t list_size = 0;
};

// Returns null when the name is absent, and adds nothing to the object. JsonCpp's find accepts
// only an object or a null value, which the check in ApplyAppJsonOverrides ensures.
const Json::Value* Member(const Json::Value& object, const char* name) {
  return object.find(name, name + std::char_traits<char>::length(name));
}

// A missing member, one of another type and an empty text all come back as an empty string.
// Callers treat that as "not given", so app.json cannot blank out a built-in text.
std::string Text(const Json::Value& object, const char* name) {
  const Json::Value* member = Member(object, name);
  return member && member->isString() ? member->asString() : std::string();
}

// False unless the member is a non-empty array of non-empty strings.
bool TextList(const Json::Value& object, const char* name, std::vector<std::string>* texts) {
  const Json::Value* member = Member(object, name);
  if (!member || !member->isArray() || member->empty())
    return false;
  for (const Json::Value& item : *member) {
    if (!item.isString() || item.asString().empty())
      return false;
    // Items are added as they pass, so a false result can leave some behind: ["a", ""] returns
    // false with "a" already in |texts|. The caller must drop the list in that case.
    texts->push_back(item.asString());
  }
  return true;
}

// The array is taken by reference so that its length N is deduced and the tables need no end
// marker. Section ties table and target together, so a table applied to the wrong section does not
// compile.
template <typename Section, size_t N>
void Apply(const Json::Value& object, const Key<Section> (&keys)[N], Section* section,
           std::vector<std::string>* refused) {
  for (const Key<Section>& key : keys) {
    switch (key.kind) {
      case Key<Section>::kText: {
        const std::string given = Text(object, key.name);
        if (!given.empty())
          section->*key.text = given;
        break;
      }
      case Key<Section>::kSixteenBytes: {
        const std::string given = Text(object, key.name);
        // The size is in bytes, not characters. A 15-byte text is noted as "16 bytes needed, 15
        // given"; a missing member or one that is not a text is passed over without a note. The
        // note names the member and the size but not the value, since the caller logs it.
        if (given.size() == 16)
          section->*key.text = given;
        else if (!given.empty())
          refused->push_back(std::string(key.name) + ": 16 bytes needed, " +
                             std::to_string(given.size()) + " given; the built-in value is kept");
        break;
      }
      case Key<Section>::kPositive: {
        const Json::Value* member = Member(object, key.name);
        // JsonCpp counts a real without a fraction as integral, so 5000.0 is taken as 5000, while
        // 1.5, 0, -1 and the text "5000" are ignored. The range is tested before asInt64, which
        // throws on a number that does not fit.
        if (member && member->isIntegral() && member->isInt64() && member->asInt64() > 0)
          section->*key.number = member->asInt64();
        break;
      }
      case Key<Section>::kTextList: {
        // A fresh list for each key keeps a half-read one away from the section. A list that
        // passes replaces the old one whole; the two are not merged.
        std::vector<std::string> texts;
        if (TextList(object, key.name, &texts) &&
            (key.list_size == 0 || texts.size() == key.list_size))
          section->*key.list = std::move(texts);
        break;
      }
    }
  }
}

using Core = BuiltinSettings;
// Pointers to members reach only the direct fields of BuiltinSettings, so the nested sections need
// tables of their own. The JSON name and the field name may differ, as "sls_log_end_point" and
// |sls_endpoint| do; a new field can be set from app.json only once it has a row.
const Key<Core> kCoreKeys[] = {
    {"sls_log_end_point", &Core::sls_endpoint},
    {"sls_log_project_name", &Core::sls_project},
    {"sls_access_key_id", &Core::sls_access_key_id},
    {"sls_access_key_secret", &Core::sls_access_key_secret},
    {"updater_sls_access_key_id", &Core::updater_sls_access_key_id},
    {"updater_sls_access_key_secret", &Core::updater_sls_access_key_secret},
    Key<Core>::SixteenBytes("sls_record_aes_key", &Core::record_aes_key),
    Key<Core>::SixteenBytes("sls_record_aes_iv", &Core::record_aes_iv),
    {"time_stamp_server_url", &Core::time_stamp_server_url},
    {"time_service_trusted_host", &Core::time_service_trusted_host},
    {"local_page_referrer", &Core::local_page_referrer},
    {"ca_bundle", &Core::ca_bundle},
    {"ca_folder", &Core::ca_folder},
    {"cloud_config_signing_key", &Core::cloud_config_signing_key},
    {"http_connect_timeout_ms", &Core::http_connect_timeout_ms},
    {"http_total_timeout_ms", &Core::http_total_timeout_ms},
    {"low_speed_timeout_ms", &Core::low_speed_timeout_ms},
    {"shutdown_flush_timeout_ms", &Core::shutdown_flush_timeout_ms},
    {"sls_max_buffer_bytes", &Core::sls_max_buffer_bytes},
    {"process_monitor_period_ms", &Core::process_monitor_period_ms},
    {"extension_network_stall_timeout_ms", &Core::extension_network_stall_timeout_ms},
};

using HttpDns = HttpDnsSettings;
// Numbers are stored without conversion, so the unit is the one in the name: the cache limit is in
// seconds, the other times here in milliseconds. A list needs an array even for a single entry; a
// bare text is ignored.
const Key<HttpDns> kHttpDnsKeys[] = {
    {"httpdns_production_config_host", &HttpDns::production_config_host},
    {"httpdns_development_config_host", &HttpDns::development_config_host},
    {"httpdns_default_service_ip", &HttpDns::default_service_ip},
    {"httpdns_account_id", &HttpDns::account_id},
    {"httpdns_signing_secret", &HttpDns::signing_secret},
    {"httpdns_client_ip_lookup_host", &HttpDns::client_ip_lookup_host},
    {"httpdns_resolve_scheme", &HttpDns::resolve_scheme},
    {"httpdns_config_fallback_ips", &HttpDns::config_fallback_ips},
    {"httpdns_startup_attempt_wait_ms", &HttpDns::startup_attempt_wait_ms},
    {"httpdns_refresh_interval_ms", &HttpDns::refresh_interval_ms},
    {"httpdns_config_interval_ms", &HttpDns::config_interval_ms},
    {"httpdns_cache_freshness_limit_s", &HttpDns::cache_freshness_limit_s},
    {"httpdns_preresolve_hosts", &HttpDns::preresolve_hosts},
};

const Key<AmbrelSettings> kAmbrelKeys[] = {
    {"ambrel_request_key", &AmbrelSettings::request_key},
    {"ambrel_signing_key", &AmbrelSettings::signing_key},
    {"ambrel_connect_timeout_ms", &AmbrelSettings::connect_timeout_ms},
    {"ambrel_low_speed_timeout_ms", &AmbrelSettings::low_speed_timeout_ms},
};

// Since only positive numbers pass, the wait cannot be set to 0 or to a negative "for ever".
const Key<RendleSettings> kRendleKeys[] = {
    {"rendle_app_key", &RendleSettings::app_key},
    {"rendle_secret_key", &RendleSettings::secret_key},
    {"rendle_service_url", &RendleSettings::service_url},
    {"rendle_result_wait_ms", &RendleSettings::result_wait_ms},
};

// The tool behind "hollin_7z_path" is stored in |seven_zip_path|, because a C++ name cannot begin
// with a digit.
const Key<HollinSettings> kHollinKeys[] = {
    {"hollin_curl_path", &HollinSettings::curl_path},
    {"hollin_7z_path", &HollinSettings::seven_zip_path},
    {"hollin_bspatch_path", &HollinSettings::bspatch_path},
    {"hollin_tool_timeout_ms", &HollinSettings::tool_timeout_ms},
    {"hollin_curl_connect_timeout_ms", &HollinSettings::curl_connect_timeout_ms},
    {"hollin_curl_stall_timeout_ms", &HollinSettings::curl_stall_timeout_ms},
};

// The audio backend is accepted here as any non-empty text; its choices are not checked at this
// point.
const Key<TindleSettings> kTindleKeys[] = {
    {"tindle_class_api_host", &TindleSettings::class_api_host},
    {"tindle_audio_backend", &TindleSettings::audio_backend},
    {"tindle_audio_device", &TindleSettings::audio_device},
    {"tindle_connect_timeout_ms", &TindleSettings::connect_timeout_ms},
    {"tindle_total_timeout_ms", &TindleSettings::total_timeout_ms},
    {"tindle_low_speed_timeout_ms", &TindleSettings::low_speed_timeout_ms},
    {"tindle_max_body_bytes", &TindleSettings::max_body_bytes},
};

using Uploader = UploaderSettings;
// Two prefixes share this table. Names are matched literally, so a prefix has no meaning to the
// code.
const Key<Uploader> kUploaderKeys[] = {
    {"uploader_credential_signing_key", &Uploader::credential_signing_key},
    {"uploader_max_upload_attempts", &Uploader::max_upload_attempts},
    {"install_api_production_url", &Uploader::install_api_production_url},
    {"install_api_development_url", &Uploader::install_api_development_url},
};

using Fennick = FennickSettings;
// With a size of 3, a list of two hosts is ignored and the built-in three stay. The picture limit
// counts base64 characters, four for every three bytes, so the built-in 67108864 allows a picture
// of about 50331648 bytes.
const Key<Fennick> kFennickKeys[] = {
    {"fennick_sts_host", &Fennick::sts_host},
    {"fennick_sts_token", &Fennick::sts_token},
    {"fennick_download_host", &Fennick::download_host},
    {"fennick_ip_lookup_host", &Fennick::ip_lookup_host},
    {"fennick_ip_lookup_key", &Fennick::ip_lookup_key},
    {"fennick_probe_server_north", &Fennick::probe_server_north},
    {"fennick_probe_server_east", &Fennick::probe_server_east},
    {"fennick_probe_server_south", &Fennick::probe_server_south},
    {"fennick_default_probe_host", &Fennick::default_probe_host},
    {"fennick_video_device_root", &Fennick::video_device_root},
    {"fennick_resolv_conf_path", &Fennick::resolv_conf_path},
    // The hosts and their names go together, three of each.
    {"fennick_public_hosts", &Fennick::public_hosts, 3},
    {"fennick_public_host_names", &Fennick::public_host_names, 3},
    {"fennick_pdf_allowed_roots", &Fennick::pdf_allowed_roots},
    {"fennick_echo_timeout_ms", &Fennick::echo_timeout_ms},
    {"fennick_echo_pause_ms", &Fennick::echo_pause_ms},
    {"fennick_sample_period_ms", &Fennick::sample_period_ms},
    {"fennick_sample_wait_ms", &Fennick::sample_wait_ms},
    {"fennick_cache_refresh_interval_ms", &Fennick::cache_refresh_interval_ms},
    {"fennick_cache_retry_pause_ms", &Fennick::cache_retry_pause_ms},
    {"fennick_report_tick_ms", &Fennick::report_tick_ms},
    {"fennick_http_connect_timeout_ms", &Fennick::http_connect_timeout_ms},
    {"fennick_http_total_timeout_ms", &Fennick::http_total_timeout_ms},
    {"fennick_upload_total_timeout_ms", &Fennick::upload_total_timeout_ms},
    {"fennick_name_lookup_timeout_ms", &Fennick::name_lookup_timeout_ms},
    {"fennick_max_saved_picture_base64", &Fennick::max_saved_picture_base64},
};

}  // namespace

// Must not be called from a static initializer of another source file, as the tables above may not
// have been built by then. Overrides add up over several calls: a member missing from a later
// app.json does not bring the built-in value back.
void ApplyAppJsonOverrides(const Json::Value& app_json, BuiltinSettings* values) {
  if (!values || !app_json.isObject())
    return;
  // The notes live inside |values| itself. They are appended and never cleared here, so applying
  // the same wrong-sized key twice leaves two lines.
  std::vector<std::string>* refused = &values->refused_settings;
  Apply(app_json, kCoreKeys, values, refused);
  Apply(app_json, kHttpDnsKeys, &values->httpdns, refused);
  Apply(app_json, kAmbrelKeys, &values->ambrel, refused);
  Apply(app_json, kRendleKeys, &values->rendle, refused);
  Apply(app_json, kHollinKeys, &values->hollin, refused);
  Apply(app_json, kTindleKeys, &values->tindle, refused);
  Apply(app_json, kUploaderKeys, &values->uploader, refused);
  Apply(app_json, kFennickKeys, &values->fennick, refused);
}

}  // namespace settings
