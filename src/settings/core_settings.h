// What the core services need to know about the process they run in. The host
// (the browser start-up, the updater, the uploader) fills one CoreSettings
// before logging::InitLogging and installs it with SetCoreSettings; tests fill
// it directly.
#ifndef SRC_SETTINGS_CORE_SETTINGS_H_
#define SRC_SETTINGS_CORE_SETTINGS_H_

#include <memory>
#include <string>

#include "src/settings/builtin_settings.h"
#include "src/settings/command_line_switches.h"

namespace Json {
class Value;
}

namespace settings {

struct CoreSettings {
  // Client edition; part of folder and file names.
  std::string tn;
  std::string environment = "online";

  // app.json values the core services read; empty when app.json lacks them.
  std::string server_url;
  std::string log_dump_drive;
  std::string sls_log_end_point;
  std::string sls_log_project_name;
  std::string sls_report_bl;
  std::string sls_report_client_id;
  std::string time_stamp_server_url;

  // The user's local application data folder (platform::os), no trailing '/'.
  std::string data_folder;
  // Folder, file name and version of the running program.
  std::string program_folder;
  std::string program_file_name;
  std::string program_version = "0.0.0.0";

  // The process's switches; the core services read "type", "vorla-log-file"
  // and "vorla-trace-id".
  CommandLineSwitches switches;
  bool is_extension_child = false;

  BuiltinSettings builtins;
};

// Reads the app.json members above (and the built-in overrides) into |out|,
// defensively: a member of the wrong kind counts as missing. A missing
// "environment" gives "online"; a missing "time_stamp_server_url" gives the
// built-in time service.
void ReadAppJson(const Json::Value& app_json, CoreSettings* out);

// A tn is used as one folder and file-name part, so it must be a plain name:
// not empty, not "." or "..", no '/', '\\' or NUL.
bool IsPlainName(const std::string& name);

// The process-wide settings. Before SetCoreSettings they are the defaults.
std::shared_ptr<const CoreSettings> GetCoreSettings();
void SetCoreSettings(const CoreSettings& settings);

}  // namespace settings

#endif  // SRC_SETTINGS_CORE_SETTINGS_H_
