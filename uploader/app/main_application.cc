/*
 * Runs one upload pass from start to exit code. RunDravik takes the single MainApplication through
 * Initialize, which fills the configuration and settings, and then Run, which hands both to a
 * Reporter. The configuration is filled in two steps: the command line gives the type, folder and
 * tn, then the JSON file found through that folder and tn gives the rest. The steps of Initialize
 * depend on their order, since the log and the JSON file both need the path that the command line
 * settles.
 */
#include "uploader/app/main_application.h"

#include <boost/program_options.hpp>

#include <cstdio>
#include <exception>
#include <map>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "platform/os/named_lock.h"
#include "src/file_collector/upload_config_file.h"
#include "src/settings/builtin_settings.h"
#include "src/settings/core_settings.h"
#include "src/sls_helper/sls_helper.h"
#include "uploader/common/upload_protocol.h"
#include "uploader/util/upload_log.h"

namespace app {

namespace po = boost::program_options;

namespace {

// An empty tn passes, because the option may be left out. LoadConfig uses the value as a folder
// name, and without '/' or '.' it can only name one folder directly under upload_config. The
// unsigned char keeps isalnum defined for bytes above 127.
bool IsValidTn(const std::string& tn) {
  for (unsigned char c : tn) {
    if (!isalnum(c) && c != '_' && c != '-')
      return false;
  }
  return true;
}

// The text form of a member; false for an array or object.
bool ReadText(const Json::Value& config, const char* name, std::string* out) {
  // A missing member counts as success and leaves *out untouched, which is how the defaults set in
  // LoadConfig survive.
  if (!config.isMember(name))
    return true;
  return upload::JsonTextForm(config[name], out);
}

// Reads app.json beside the program into the process settings and the run's.
void LoadProgramSettings(ReporterSettings* settings) {
  settings::CoreSettings core;
  settings::BuiltinSettings builtins;
  std::string text;
  Json::Value app_json;
  std::string program_folder = platform::os::GetProgramFolder();
  // A missing or malformed app.json does not stop the run: core then keeps the values it was
  // constructed with.
  if (platform::base::ReadWholeFile(program_folder + "/app.json", &text) &&
      platform::base::ParseJsonObject(text, &app_json)) {
    settings::ReadAppJson(app_json, &core);
  }
  // Set after ReadAppJson, so these two values hold whatever the file says.
  core.program_folder = program_folder;
  core.program_file_name = "Dravik";
  settings::SetCoreSettings(core);
  builtins = core.builtins;
  settings->connection.signing_key = builtins.uploader.credential_signing_key;
  settings->connection.ca_bundle = builtins.ca_bundle;
  settings->connection.ca_folder = builtins.ca_folder;
  settings->connection.connect_timeout_ms = builtins.http_connect_timeout_ms;
  settings->connection.total_timeout_ms = builtins.http_total_timeout_ms;
  settings->max_upload_attempts = builtins.uploader.max_upload_attempts;
}

}  // namespace

MainApplication* MainApplication::GetInstance() {
  // Never deleted, so its destructor, and with it those of the lock and the reporter, does not run
  // at exit.
  static MainApplication* instance = new MainApplication();
  return instance;
}

bool MainApplication::Initialize(const std::vector<std::string>& arguments) {
  std::unique_ptr<platform::os::NamedLock> lock;
  // Taken before anything else, so a start that cannot get the lock ends without touching the log,
  // the settings or the command line.
  if (platform::os::NamedLock::Create("Dravik", &lock) != 0 || lock->TryLock() != 0)
    return false;
  // Moved into the member because a local would be destroyed on return, while the lock has to last
  // for the whole run.
  lock_ = std::move(lock);
  if (!ParseCommandLine(arguments))
    return false;
  // Needs config_.path, which ParseCommandLine has just filled; that is why command line errors go
  // to standard error and not to this log.
  InitUploadLogger(config_.path + "/upload_log", "zarn_upload.log", "debug");
  LoadProgramSettings(&reporter_settings_);
  sls_helper::Policy policy;
  policy.encrypt = false;
  policy.flush = sls_helper::FlushMode::kNever;
  policy.topic_and_tag = true;
  policy.send_callbacks = false;
  sls_helper::SLSHelper* sls = sls_helper::SLSHelper::GetInstance();
  sls->SetPolicy(policy);
  sls->InitEnv();
  // Comes last because it writes to the log opened above and sets the endpoint and project on the
  // same helper.
  return LoadConfig();
}

bool MainApplication::ParseCommandLine(const std::vector<std::string>& arguments) {
  po::options_description options;
  options.add_options()("type", po::value<std::string>(), "--type json content")(
      "path", po::value<std::string>(), "--path cahce dir")(
      "tn", po::value<std::string>(), "--tn tn type")("del_update_log", po::value<std::string>(),
                                                      "--del_update_log del_update_log type");
  po::variables_map values;
  try {
    std::vector<std::string> args;
    // Starts at 1 to skip the program name in arguments[0].
    for (size_t i = 1; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      // "--name=" gives an empty value, as "--name" "" does; the parser
      // itself wants a character after the "=".
      if (argument.size() > 3 && argument.compare(0, 2, "--") == 0 && argument.back() == '=' &&
          argument.find('=') == argument.size() - 1) {
        // "--tn=" has its first '=' at index 4, which is also its last character, so it becomes
        // "--tn" and an empty string. "--path=a=" goes to the parser whole, since its first '=' is
        // at 6 and its last character at 8.
        args.push_back(argument.substr(0, argument.size() - 1));
        args.push_back(std::string());
      } else {
        args.push_back(argument);
      }
    }
    // An empty positional description makes any positional argument an error.
    po::positional_options_description no_positionals;
    // With allow_guessing a clear prefix is enough: "--ty x" sets type, while "--t x" fits both
    // type and tn and throws. Unknown options and an option given twice throw as well, and all of
    // these end in the catch below.
    po::store(
        po::command_line_parser(args)
            .options(options)
            .positional(no_positionals)
            .style(po::command_line_style::allow_long |
                   po::command_line_style::long_allow_adjacent |
                   po::command_line_style::long_allow_next | po::command_line_style::allow_guessing)
            .run(),
        values);
  } catch (const std::exception& error) {
    fprintf(stderr, "Dravik: %s\n", error.what());
    return false;
  }
  // An option that was not given reads the same as one given with an empty value.
  auto text = [&](const char* name) {
    return values.count(name) ? values[name].as<std::string>() : std::string();
  };
  config_.type = text("type");
  config_.path = text("path");
  // Kept apart from config_.tn because LoadConfig replaces that one with the file's "tn", while
  // this value goes on choosing the folder.
  option_tn_ = text("tn");
  config_.tn = option_tn_;
  config_.del_update_log = text("del_update_log");
  if (!IsValidTn(option_tn_)) {
    fprintf(stderr, "Dravik: --tn must be letters, digits, '_' or '-'\n");
    return false;
  }
  // Only the default folder is created here, open to its owner alone; a --path from the caller is
  // used as it stands.
  if (config_.path.empty()) {
    config_.path = platform::os::GetLocalAppDataFolder() + "/zarnclient/tarvolesk";
    platform::os::CreateFolders(config_.path, 0700);
  }
  return true;
}

bool MainApplication::LoadConfig() {
  // With --path /a and --tn b this is /a/upload_config/b/upload_config.json; without a tn the "b/"
  // level drops out.
  std::string file = config_.path + "/upload_config/" +
                     (option_tn_.empty() ? std::string() : option_tn_ + "/") + "upload_config.json";
  Json::Value json;
  if (!file_collector::ReadUploadConfig(file, &json) || !json.isObject())
    return false;
  static const char* const kRequired[] = {"server_url",  "master_version", "master_guid",
                                          "master_name", "dump",           "logs",
                                          "tn",          "client_type",    "sls_report_bl"};
  // Only presence is tested here; a value of the wrong kind is caught by ReadText below.
  for (const char* key : kRequired) {
    if (!json.isMember(key))
      return false;
  }
  upload::UploadConfig& c = config_;
  // Defaults for optional members, set before the table is read so that a value in the file
  // replaces them.
  c.user_id = "0";
  c.institution_id = "0";
  c.description = "default";
  std::string sls_endpoint, sls_project;
  const std::pair<const char*, std::string*> kTexts[] = {
      {"server_url", &c.server_url},
      {"user_id", &c.user_id},
      {"master_version", &c.master_version},
      {"master_guid", &c.master_guid},
      {"master_name", &c.master_name},
      {"description", &c.description},
      {"institution_id", &c.institution_id},
      {"dump", &c.dump},
      {"logs", &c.logs},
      {"tn", &c.tn},
      {"client_type", &c.client_type},
      {"sls_report_bl", &c.sls_report_bl},
      {"retry_times", &c.retry_times},
      {"sls_log_end_point", &sls_endpoint},
      {"sls_log_project_name", &sls_project},
  };
  for (const auto& text : kTexts) {
    // One array or object among these ends the load, with the fields before it already stored.
    if (!ReadText(json, text.first, text.second))
      return false;
  }
  c.third_log.clear();
  // Tells an empty list from none: [] gives true with no entries, while a missing member or a
  // plain string gives false. Entries that are not strings are dropped without failing the load.
  c.has_third_log = json.isMember("third_log") && json["third_log"].isArray();
  if (c.has_third_log) {
    for (const Json::Value& entry : json["third_log"]) {
      if (entry.isString())
        c.third_log.push_back(entry.asString());
    }
  }
  sls_helper::SLSHelper* sls = sls_helper::SLSHelper::GetInstance();
  // Both are optional in the file, so the helper is given empty strings when they are absent.
  sls->SetEndpoint(sls_endpoint);
  sls->SetProject(sls_project);
  LogWrite(1, "MainApplication::LoadConfig: server_url=" + c.server_url + " user_id=" + c.user_id +
                  " version=" + c.master_version + " guid=" + c.master_guid +
                  " master_name=" + c.master_name + " description=" + c.description +
                  " institution_id=" + c.institution_id + " dump=" + c.dump + " logs=" + c.logs +
                  " tn=" + c.tn + " path=" + c.path + " client_type=" + c.client_type);
  return true;
}

int MainApplication::Run() {
  reporter_ = std::make_unique<Reporter>(config_, reporter_settings_);
  if (!reporter_->StartStorage())
    return 1;
  // No result is taken from the pass, so exit code 0 says that it ran, not that each upload
  // succeeded.
  reporter_->Run();
  return 0;
}

int RunDravik(const std::vector<std::string>& arguments) {
  MainApplication* application = MainApplication::GetInstance();
  // Stays -1 when Initialize fails. The shutdown below runs in that case too, and asks for an
  // existing helper because a start refused by the lock or the command line never got as far as
  // using one.
  int result = -1;
  if (application->Initialize(arguments))
    result = application->Run();
  // The run's records leave within the flush bound before the process ends.
  if (sls_helper::SLSHelper* sls = sls_helper::SLSHelper::ExistingInstance())
    sls->Shutdown();
  return result;
}

}  // namespace app
