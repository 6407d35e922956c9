/*
 * Builds the process-wide configuration and holds the run-time values that change later.
 * Construction reads app.json from the program folder, lets a stored cloud file replace it through
 * the same LoadAppConfig, and in the browser process starts a request for cloud configuration. The
 * interface texts come last, since they depend on the language those files chose. The
 * configuration fields are filled without a lock during construction, whereas the run-time fields
 * and the proxy list are read and written under runtime_lock_.
 */
#include "src/browser/client_context.h"

#include <json/json.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "src/logging/logging.h"
#include "src/browser/client_app.h"
#include "src/device_id/machine_guid.h"
#include "src/settings/builtin_settings.h"
#include "src/system_info/system_info.h"
#include "src/settings/core_settings.h"

namespace Corvane {

std::string DefaultTimeStampServerUrl() {
  return settings::BuiltinSettings().time_stamp_server_url;
}

namespace {

// 0 when |path| exists, ENOENT when it does not, another errno value when the
// test itself failed.
int TestFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0)
    return 0;
  return errno;
}

bool ParseJsonFile(const std::string& path, Json::Value* root) {
  std::string text;
  return platform::base::ReadWholeFile(path, &text) && platform::base::ParseJson(text, root);
}

// Readers of one app.json member: a member of the wrong type counts as absent
// and gives the default, so a hostile or mistaken file never ends the process.
std::string TextOr(const Json::Value& root, const char* key, const char* fallback) {
  // The const lookup yields a null value for an absent key and adds nothing to the tree. JsonCpp
  // expects an object (or null) here, so check the root's type before calling these readers.
  const Json::Value& value = root[key];
  return value.isString() ? value.asString() : std::string(fallback);
}

int IntOr(const Json::Value& root, const char* key, int fallback) {
  const Json::Value& value = root[key];
  // A number with a fraction or outside the int range, such as 800.5, also gives the fallback.
  return value.isInt() ? value.asInt() : fallback;
}

bool BoolOr(const Json::Value& root, const char* key, bool fallback) {
  const Json::Value& value = root[key];
  return value.isBool() ? value.asBool() : fallback;
}

bool HasRequiredKeys(const Json::Value& root) {
  for (const char* key : {"server_url", "pn", "share_memory"}) {
    // Only the type is tested, so an empty string passes for these three keys.
    if (!root[key].isString())
      return false;
  }
  // tn names a folder in most data paths, and the cloud configuration can set
  // it, so only a plain folder name is accepted.
  return root["tn"].isString() && settings::IsPlainName(root["tn"].asString());
}

uint32_t ParseColour(const std::string& text) {
  std::istringstream in(text);
  // Read as hexadecimal: "FF336699" gives 0xFF336699. Nine digits such as "1FFFFFFFF" give 0
  // whether unsigned long has 32 bits (the extraction fails) or 64 (the range test catches it).
  // Text that starts with no hex digit, such as "#FF0000", gives 0 as well.
  unsigned long value = 0;
  in >> std::hex >> value;
  if (in.fail() || value > 0xFFFFFFFFul)
    return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace

ClientContext* ClientContext::GetInstance() {
  // Initialised once even when several threads arrive together, and never deleted, so the pointer
  // stays valid while other static objects are destroyed at exit.
  static ClientContext* instance = [] {
    Folders folders;
    folders.program_folder = platform::os::GetProgramFolder();
    folders.local_app_data_folder = platform::os::GetLocalAppDataFolder();
    folders.is_browser_process = ClientApp::IsBrowserProcess();
    return new ClientContext(folders);
  }();
  return instance;
}

ClientContext::ClientContext() = default;

ClientContext::ClientContext(const Folders& folders) : folders_(folders) {
  // Must precede the language step, which picks its section by the language member that Init may
  // set twice, first from app.json and then from the cloud file.
  Init();
  LoadLanguageConfig();
}

std::string ClientContext::GetDataFolder() const {
  return folders_.local_app_data_folder + "/zarnclient/tarvolesk";
}

void ClientContext::Init() {
  // Without an accepted app.json there is neither a tn to find the stored cloud file by nor a URL
  // to request a new one from, so the cloud step is skipped.
  if (LoadLoaclConfig())
    LoadCloudConfig();
}

bool ClientContext::LoadLoaclConfig() {
  const std::string path = folders_.program_folder + "/app.json";
  int error = TestFile(path);
  // An absent file is an ordinary case and is not logged; other errors are.
  if (error == ENOENT)
    return false;
  if (error != 0) {
    LOG(ERROR) << "[ClientContext::LoadLoaclConfig] LoadLocalConfig "
                       << "failed, config_file_path = " << path << ", error_code = " << error
                       << ", msg = " << std::strerror(error);
    return false;
  }
  return LoadAppConfig(path);
}

bool ClientContext::LoadAppConfig(const std::string& path) {
  Json::Value root;
  // All checks come before the first assignment, so a refused cloud file leaves the values of
  // app.json untouched.
  if (!ParseJsonFile(path, &root) || !root.isObject() || !HasRequiredKeys(root))
    return false;

  // A second file replaces the first rather than merging with it: a key it lacks returns to its
  // default. If app.json says language "en" and the cloud file omits the key, the result is "ch".
  server_url = TextOr(root, "server_url", "");
  default_page_version = TextOr(root, "local_default_h5_version", "");
  tn = TextOr(root, "tn", "");
  pn = TextOr(root, "pn", "");
  language = TextOr(root, "language", "ch");
  report_server_url = TextOr(root, "report_server_url", "");
  share_memory = TextOr(root, "share_memory", "");
  online_address = TextOr(root, "online_address", "");
  environment = TextOr(root, "environment", "online");
  default_height = IntOr(root, "default_height", 0);
  default_width = IntOr(root, "default_width", 0);
  support_portrait = BoolOr(root, "support_portrait", true);
  disable_gpu = BoolOr(root, "disable_gpu", false);
  enable_force_device_scale = BoolOr(root, "enable_force_device_scale", false);
  log_dump_drive = TextOr(root, "log_dump_drive", "");
  upload_switch = BoolOr(root, "upload_switch", false);
  update_url = TextOr(root, "update_url", "");
  window_title = TextOr(root, "window_title_name", "");
  sls_log_project_name_ = TextOr(root, "sls_log_project_name", "");
  sls_log_end_point_ = TextOr(root, "sls_log_end_point", "");
  // Unlike the fields above, this one and the next keep their earlier value when the key is
  // absent.
  if (root["sls_report_bl"].isString())
    sls_report_bl = root["sls_report_bl"].asString();
  if (root["sls_report_client_id"].isString())
    sls_report_client_id = root["sls_report_client_id"].asString();
  // The temporary string behind c_str() lives until the end of this statement, and TextOr returns
  // its own copy.
  time_stamp_server_url =
      TextOr(root, "time_stamp_server_url", DefaultTimeStampServerUrl().c_str());
  // An absent key gives 0xFFFFFFFF, but text that is present and cannot be parsed gives 0, not the
  // default.
  background_color = ParseColour(TextOr(root, "background_color", "FFFFFFFF"));
  cloud_config_url = TextOr(root, "cloud_config_url", "");

  // Needs tn for its path and default_page_version for its fallback, so both must be assigned by
  // now.
  LoadWebVersionConfig();

  if (root.isMember("vorla_extension_process_config"))
    extension_process_configs.Load(root["vorla_extension_process_config"]);

  const Json::Value& framework = root["vorla_framework_config"];
  if (framework.isObject()) {
    command_line_switch = framework["command_line_switch"];
    command_line_switch_with_value = framework["command_line_switch_with_value"];
    disable_multi_process_mode_ = BoolOr(framework, "disable_multi_process_mode", false);
  } else {
    // Clears what an earlier file set, so switches from app.json do not survive a cloud file
    // without this section.
    command_line_switch = Json::Value();
    command_line_switch_with_value = Json::Value();
    disable_multi_process_mode_ = false;
  }

  if (tn.find("derezarodo") != std::string::npos)
    teacher_edition = true;
  // Keeps the whole tree of the last accepted file, from which FillCoreSettings and the request's
  // overrides read later.
  app_json_ = root;
  return true;
}

void ClientContext::FillCoreSettings(settings::CoreSettings* out) const {
  // Runs first so that the members assigned below win over whatever it wrote to the same fields.
  settings::ReadAppJson(app_json_, out);
  out->tn = tn;
  out->environment = environment;
  out->server_url = server_url;
  out->log_dump_drive = log_dump_drive;
  out->sls_log_end_point = sls_log_end_point_;
  out->sls_log_project_name = sls_log_project_name_;
  out->sls_report_bl = sls_report_bl;
  out->sls_report_client_id = sls_report_client_id;
  out->time_stamp_server_url = time_stamp_server_url;
  // This is the bare local application data folder, not the longer path that GetDataFolder
  // returns.
  out->data_folder = folders_.local_app_data_folder;
  out->program_folder = folders_.program_folder;
}

void ClientContext::LoadCloudConfig() {
  // Built before the stored cloud file is applied, so a cloud_config_url in that file does not
  // change where this start's request goes.
  const std::string request_url = cloud_config_url + "/live-cloud-control/vorla/init";
  // An unknown local folder is passed on as empty; GetDataFolder would otherwise turn it into
  // "/zarnclient/tarvolesk", a path at the root.
  cloud_config.SetUp(folders_.local_app_data_folder.empty() ? std::string() : GetDataFolder(),
                     folders_.is_browser_process, RunningClientVersion());
  // The result of LoadAppConfig is not needed: if it refuses the file, the local configuration
  // simply stays in force.
  if (cloud_config.Load(tn))
    LoadAppConfig(cloud_config.config_file_path());
  // Child processes apply the stored file too, but only the browser process sends the request.
  if (!folders_.is_browser_process)
    return;
  // The request's trust, time-outs and key follow the configuration that
  // applies at this start.
  settings::BuiltinSettings builtins;
  settings::ApplyAppJsonOverrides(app_json_, &builtins);
  CloudConfig::RequestSetup setup;
  setup.signing_key = builtins.cloud_config_signing_key;
  setup.http = HttpConnectionOptions::FromSettings(builtins);
  setup.client.pn = pn;
  // Already the value from the cloud file if one was accepted above.
  setup.client.tn = tn;
  setup.client.guid = base::guid::GetDeviceGuid();
  setup.client.client_version = RunningClientVersion();
  setup.client.cpu = util::GetCpuType();
  setup.client.memory_mb = util::GetTotalMemoryMB();
  setup.client.gpu = util::GetGpuName();
  cloud_config.StartRequest(request_url, std::move(setup));
}

void ClientContext::LoadWebVersionConfig() {
  const std::string path = GetDataFolder() + "/localpages/" + tn + "/version_config.json";
  int error = TestFile(path);
  if (error == ENOENT) {
    // With no version file the latest version equals the default: a default of "1.2" in app.json
    // makes both "1.2".
    latest_page_version = default_page_version;
    return;
  }
  if (error != 0) {
    LOG(ERROR) << "[ClientContext::LoadWebVersionConfig] LoadWebVersionConfig failed,"
                       << " version_config_path = " << path << ", error_code = " << error
                       << ", msg = " << std::strerror(error);
    return;
  }
  Json::Value root;
  if (!ParseJsonFile(path, &root))
    return;
  // The file's default version overrides the one from app.json, and a key it lacks leaves an empty
  // string.
  default_page_version = TextOr(root, "local_default_h5_version", "");
  latest_page_version = TextOr(root, "local_latest_h5_version", "");
}

void ClientContext::LoadLanguageConfig() {
  Json::Value root;
  if (!ParseJsonFile(folders_.program_folder + "/UI.json", &root) || !root.isObject())
    return;
  // Any language other than exactly "en" selects the "zarn_ch" section.
  const Json::Value& section = root[language == "en" ? "zarn_en" : "zarn_ch"];
  if (!section.isObject())
    return;
  for (const std::string& name : section.getMemberNames()) {
    const Json::Value& value = section[name];
    if (value.isString())
      ui_texts[name] = value.asString();
  }
}

void ClientContext::ParseProxyData(const std::string& text) {
  Json::Value root;
  if (!platform::base::ParseJsonObject(text, &root))
    return;
  const Json::Value& data = root["data"];
  if (!data.isArray())
    return;
  // Taken only after parsing, so readers do not wait for it, and held over the loop so they see
  // the whole batch at once.
  std::lock_guard<std::mutex> hold(runtime_lock_);
  for (const Json::Value& entry : data) {
    if (!entry.isObject() || !entry["agency_ip"].isString() || !entry["user_name"].isString() ||
        !entry["password"].isString()) {
      // One malformed entry is passed over without losing the rest.
      continue;
    }
    // Keyed by agency_ip: a repeated address replaces the earlier credentials, while addresses
    // missing from the new text keep theirs.
    proxy_list_[entry["agency_ip"].asString()] = {entry["user_name"].asString(),
                                                  entry["password"].asString()};
  }
}

// Defines a getter and a setter over the member of the same name with a trailing underscore. The
// getter returns by value because a reference would be read after the lock is released.
#define CLIENT_CONTEXT_RUNTIME_FIELD(type, name)                \
  type ClientContext::name() const {                            \
    std::lock_guard<std::mutex> hold(runtime_lock_);            \
    return name##_;                                             \
  }                                                             \
  void ClientContext::set_##name(const type& value) {           \
    std::lock_guard<std::mutex> hold(runtime_lock_);            \
    name##_ = value;                                            \
  }

CLIENT_CONTEXT_RUNTIME_FIELD(std::string, start_url)
CLIENT_CONTEXT_RUNTIME_FIELD(std::string, home_page_url)
CLIENT_CONTEXT_RUNTIME_FIELD(std::string, custom_url)
CLIENT_CONTEXT_RUNTIME_FIELD(std::string, request_parameters)

#undef CLIENT_CONTEXT_RUNTIME_FIELD

bool ClientContext::upgrade_check_running() const {
  std::lock_guard<std::mutex> hold(runtime_lock_);
  return upgrade_check_running_;
}

void ClientContext::set_upgrade_check_running(bool running) {
  std::lock_guard<std::mutex> hold(runtime_lock_);
  upgrade_check_running_ = running;
}

bool ClientContext::resource_init_done() const {
  std::lock_guard<std::mutex> hold(runtime_lock_);
  return resource_init_done_;
}

void ClientContext::set_resource_init_done(bool done) {
  std::lock_guard<std::mutex> hold(runtime_lock_);
  resource_init_done_ = done;
}

std::map<std::string, std::pair<std::string, std::string>> ClientContext::proxy_list() const {
  // The caller gets a copy of the whole map, which it can walk without the lock but which does not
  // show later additions.
  std::lock_guard<std::mutex> hold(runtime_lock_);
  return proxy_list_;
}

}  // namespace Corvane
