#ifndef SRC_BROWSER_CLIENT_CONTEXT_H_
#define SRC_BROWSER_CLIENT_CONTEXT_H_

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "src/browser/cloud_config.h"
#include "src/browser/vorla_extension_process_config.h"

namespace settings {
struct CoreSettings;
}

namespace Corvane {

// The one configuration object of every client process: app.json from the
// program folder (with the stored cloud configuration laid over it), the
// version file of the local pages and the texts of UI.json, plus the values the
// running client sets.
//
// The loaded values are written only while the object is built and read
// afterwards from any thread. The values set at run time are behind a lock and
// reached through their accessors.
class ClientContext {
 public:
  struct Folders {
    std::string program_folder;          // holds app.json and UI.json
    std::string local_app_data_folder;   // the user's local application data folder
    bool is_browser_process = false;
  };

  // The process's instance, built and loaded on the first call.
  static ClientContext* GetInstance();

  // Every value at its default; nothing loaded.
  ClientContext();
  // Builds and loads a configuration for the given folders (tests build their own).
  explicit ClientContext(const Folders& folders);
  ClientContext(const ClientContext&) = delete;
  ClientContext& operator=(const ClientContext&) = delete;

  std::string GetTn() const { return tn; }
  std::string GetEnvironment() const { return environment; }
  // <LocalAppData>/zarnclient/tarvolesk
  std::string GetDataFolder() const;
  const std::string& local_app_data_folder() const { return folders_.local_app_data_folder; }
  const std::string& program_folder() const { return folders_.program_folder; }

  // Reads app.json from the program folder; false when it is missing or unusable.
  bool LoadLoaclConfig();
  // Reads an app.json-format file over the current values; false (nothing
  // changed) when it does not parse, is not an object or lacks a required key.
  bool LoadAppConfig(const std::string& path);

  // The core services' view of this configuration: the members of the last
  // loaded file they read, the folders and the values loaded here.
  void FillCoreSettings(settings::CoreSettings* out) const;

  bool disable_multi_process_mode() const { return disable_multi_process_mode_; }
  std::string sls_log_end_point() const { return sls_log_end_point_; }
  std::string sls_log_project_name() const { return sls_log_project_name_; }
  void ParseProxyData(const std::string& text);

  // Values set at run time.
  std::string start_url() const;
  void set_start_url(const std::string& value);
  std::string home_page_url() const;
  void set_home_page_url(const std::string& value);
  std::string custom_url() const;
  void set_custom_url(const std::string& value);
  std::string request_parameters() const;
  void set_request_parameters(const std::string& value);
  void SetRequestParameters(const std::string& value) { set_request_parameters(value); }
  bool upgrade_check_running() const;
  void set_upgrade_check_running(bool running);
  bool resource_init_done() const;
  void set_resource_init_done(bool done);
  // agency ip -> (user name, password)
  std::map<std::string, std::pair<std::string, std::string>> proxy_list() const;

  // Set by an atomic exchange when a render process ends abnormally, read and
  // cleared by one when the next renderer starts.
  std::atomic<bool> renderer_restart_flag{false};

  // Loaded values.
  std::string server_url;
  std::string default_page_version;
  std::string latest_page_version;
  std::string tn;
  std::string pn;
  std::string language;
  std::string report_server_url;
  std::string share_memory;
  std::string online_address;
  std::string environment = "online";
  std::string log_dump_drive;
  std::string update_url;
  bool upload_switch = false;
  int default_height = 0;
  int default_width = 0;
  bool support_portrait = true;
  bool disable_gpu = false;
  bool enable_force_device_scale = false;
  std::map<std::string, std::string> ui_texts;
  uint32_t background_color = 0;
  bool teacher_edition = false;
  std::string window_title;
  VorlaExtensionProcessConfigSet extension_process_configs;
  std::string sls_report_bl;
  std::string sls_report_client_id;
  std::string time_stamp_server_url;
  std::string cloud_config_url;
  CloudConfig cloud_config;
  Json::Value command_line_switch;
  Json::Value command_line_switch_with_value;

 private:
  void Init();
  void LoadCloudConfig();
  void LoadWebVersionConfig();
  void LoadLanguageConfig();

  const Folders folders_;

  Json::Value app_json_;  // the last file LoadAppConfig accepted
  std::string sls_log_project_name_;
  std::string sls_log_end_point_;
  bool disable_multi_process_mode_ = false;

  mutable std::mutex runtime_lock_;
  std::string start_url_;
  std::string home_page_url_;
  std::string custom_url_;
  std::string request_parameters_;
  bool upgrade_check_running_ = false;
  bool resource_init_done_ = false;
  std::map<std::string, std::pair<std::string, std::string>> proxy_list_;
};

// The core services' built-in time service, used when app.json names none.
std::string DefaultTimeStampServerUrl();

}  // namespace Corvane

#endif  // SRC_BROWSER_CLIENT_CONTEXT_H_
