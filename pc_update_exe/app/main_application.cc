/*
 * Carries one updater run from start to exit code. RunPrandel first restores an interrupted swap,
 * then loads the settings, lets Initalize prepare the single MainApplication, and hands the work
 * to a runner chosen by the action. Initalize depends on its order: the command line gives the
 * cache folder, app.json the name of the log folder and lock, and Prandel.json the product data
 * for the paths after it. Failures are recorded in the shared RunDataReporter. Once the settings
 * are loaded, every exit of RunPrandel goes through FinishRun, which closes the log.
 */
#include "pc_update_exe/app/main_application.h"

#include <boost/program_options.hpp>
#include <json/value.h>
#include <unistd.h>

#include <algorithm>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/app/swap_restore.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/main_runner.h"
#include "pc_update_exe/runner/staged_file_record.h"
#include "pc_update_exe/ui/ui_settings.h"
#include "pc_update_exe/util/updater_clock.h"
#include "pc_update_exe/util/daemon_stop_settings.h"
#include "pc_update_exe/util/updater_limits.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/os/executable_metadata.h"
#include "platform/os/folders.h"
#include "platform/os/named_lock.h"
#include "platform/os/process_list.h"
#include "platform/os/user_timer_bridge.h"
#include "platform/os/window_channel.h"
#include "platform/http/http_transport.h"
#include "src/httpdns/ihttp_dns_helper.h"
#include "src/settings/core_settings.h"
#include "src/sls_helper/sls_helper.h"

namespace app {

namespace {

constexpr char kDataFolderSuffix[] = "zarnclient/tarvolesk";
constexpr char kHostProgram[] = "zarnclient";
constexpr int kActivateTimeoutMs = 2000;

// The running program's own file, as the kernel knows it.
std::string OwnExecutablePath() {
  char path[4096];
  // readlink writes no terminating null, so the string is built from the returned length. A
  // failure gives an empty path.
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// The task store's tasks run through systemd user timers where a user
// manager answers; the bridge logs into this run's log.
void SwitchOnUserTimerBridge() {
  platform::os::UserTimerBridgeSettings bridge;
  bridge.enabled = true;
  // The path comes from settings that app.json can override, so LoadSettingsFromAppJson must have
  // run before this.
  bridge.systemctl_path = GetDaemonStopSettings().systemctl_path;
  bridge.log = [](const std::string& line) { UpdaterLog(kLogInfo, line); };
  platform::os::SetUserTimerBridgeSettings(bridge);
}

std::string BaseName(const std::string& path) {
  // Both separators count, so "a/b" and "a\b" both give "b". Text without either is returned
  // whole.
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string DefaultCacheDir() {
  std::string local = platform::os::GetLocalAppDataFolder();
  return local + "/" + kDataFolderSuffix;
}

// An empty tn passes, because all_of is true for no characters. The value becomes part of folder
// and lock names, so "/" and "." must stay out. The unsigned char parameter matters: isalnum is
// undefined for negative values.
bool IsValidTn(const std::string& tn) {
  return std::all_of(tn.begin(), tn.end(), [](unsigned char c) {
    return isalnum(c) || c == '_' || c == '-';
  });
}

// Runs before Initalize, which uses the limits and stop settings published here. A missing or
// invalid app.json is no error at this point: the defaults stand, and ParseAppConfig reads the
// file again and reports the failure. Answers the updater's own version, empty when none could be
// read.
std::string LoadSettingsFromAppJson(const std::string& program_folder) {
  settings::CoreSettings core;
  Json::Value app_json;
  if (ReadJsonObjectFile(program_folder + "/app.json", &app_json) == JsonFileResult::kOk) {
    settings::ReadAppJson(app_json, &core);
    // Overrides go onto a fresh default object that is published only when complete, so no reader
    // sees half of them.
    UpdaterLimits limits;
    ApplyUpdaterLimitOverrides(app_json, &limits);
    SetUpdaterLimits(limits);
    DaemonStopSettings daemon_stop;
    ApplyDaemonStopOverrides(app_json, &daemon_stop);
    SetDaemonStopSettings(daemon_stop);
  }
  // After a failed read app_json is still null, so tn is empty, which IsValidTn accepts.
  std::string tn = JsonText(app_json, "tn");
  if (IsValidTn(tn))
    core.tn = tn;
  core.data_folder = platform::os::GetLocalAppDataFolder();
  core.program_folder = program_folder;
  core.program_file_name = "Prandel";
  std::string version = platform::os::ReadFileVersion(program_folder + "/Prandel");
  // An unreadable version leaves program_version as it was instead of blanking it.
  if (!version.empty())
    core.program_version = version;
  // Published last, when the folders, tn and version are all filled in.
  settings::SetCoreSettings(core);
  return version;
}

MainApplication* MainApplication::GetInstance() {
  // Made on the first call, which C++ guards against a race, and never deleted. The pointer
  // therefore stays valid until the process ends, even for threads that outlive main.
  static MainApplication* instance = new MainApplication();
  return instance;
}

MainApplication::MainApplication() : program_folder_(platform::os::GetProgramFolder()) {}

MainApplication::~MainApplication() = default;

UpdateInfoManager* MainApplication::GetUpdateInfoManager() {
  // Made on first use with the language known at that moment; Initalize sets the language again
  // once app.json has been read.
  if (!update_info_manager_) {
    update_info_manager_.reset(new UpdateInfoManager());
    update_info_manager_->set_language(language_);
  }
  return update_info_manager_.get();
}

HistoryConfig* MainApplication::GetHistoryConfig() {
  // The worker and the window's callbacks may be the first to ask.
  std::call_once(history_config_once_, [this] { history_config_.reset(new HistoryConfig()); });
  return history_config_.get();
}

// Right only after ParseCommandLine has set the cache folder and ParseConfig the product's tn,
// since both are parts of the path.
std::string MainApplication::GetHistoryFilePath() const {
  std::string path = cache_dir_ + "/history_dir/" + product_tn_ + "/history.json";
  UpdaterLog(kLogInfo, "MainApplication::GetHistoryFilePath(): " + path);
  return path;
}

std::string MainApplication::GetExeDir() const {
  return program_folder_ + "/";
}

std::string MainApplication::GetExePath() const {
  return program_folder_ + "/Prandel";
}

std::string MainApplication::GetInstallBaseDir() const {
  std::string local = platform::os::GetLocalAppDataFolder();
  // The empty check is needed because find of an empty text succeeds at 0, which would make every
  // folder match.
  if (!local.empty() && program_folder_.find(local) != std::string::npos)
    return local + "/" + product_inst_name_;
  if (HasDottedQuad(program_folder_)) {
    size_t slash = program_folder_.rfind('/');
    return slash == std::string::npos ? program_folder_ : program_folder_.substr(0, slash);
  }
  return program_folder_;
}

std::string MainApplication::MapLegacyInstallDir(const std::string& path) const {
  // The slashes are turned in a copy used for the comparison only; a path that does not match
  // keeps its own separators. A match anywhere in the text, subfolders included, maps to the same
  // new folder.
  std::string forward = path;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  if (forward.find("C:/Program Files (x86)/pellorin_sk") != std::string::npos)
    return platform::os::GetLocalAppDataFolder() + "/pellorin_sk/";
  return path;
}

std::string MainApplication::GetFileVersion(const std::string& file) {
  return platform::os::ReadFileVersion(file);
}

// Fills the mode, action, cache folder and version, and passes them on to the reporter. Mode,
// action and report have defaults, so they can be read without a count check; path, version and
// tid cannot.
bool MainApplication::ParseCommandLine(const std::vector<std::string>& arguments) {
  namespace po = boost::program_options;
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  po::options_description options("Prandel");
  options.add_options()
      ("mode", po::value<std::string>()->default_value("auto"), "--mode mode type")
      ("action", po::value<std::string>()->default_value("checkupdate"), "--action action type")
      ("report", po::value<bool>()->default_value(true), "--report data")
      ("path", po::value<std::string>(), "--path cahce dir")
      ("version", po::value<std::string>(), "--version task version")
      ("tid", po::value<std::string>(), "--tid user update process id");
  po::variables_map values;
  try {
    // The first argument is the program itself. The check for an empty list keeps begin() + 1 from
    // passing the end.
    std::vector<std::string> tail(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    // Unknown options and malformed values throw, for example a --report that is no bool, and the
    // one handler below ends the start for all of them.
    po::store(po::command_line_parser(tail).options(options).run(), values);
    po::notify(values);
  } catch (const std::exception&) {
    const char kText[] = "MainApplication::Initalize: error commandline";
    UpdaterLog(kLogInfo, kText);
    reporter->ReportStatus(kWorkFail, kPhaseStartApp, kCodeIllegPara, kText, "");
    return false;
  }
  mode_ = values["mode"].as<std::string>();
  action_ = values["action"].as<std::string>();
  if (values.count("path"))
    cache_dir_ = values["path"].as<std::string>();
  if (values.count("version")) {
    task_version_ = values["version"].as<std::string>();
    reporter->SetTarVer(task_version_);
    UpdaterLog(kLogInfo, "taskversion: " + task_version_);
  }
  if (values.count("tid")) {
    std::string tid = values["tid"].as<std::string>();
    reporter->SetTid(tid);
    UpdaterLog(kLogInfo, "traceId: " + tid);
  }
  // The option says whether to report and the setter whether to stay silent, hence the negation.
  reporter->SetReportsOff(!values["report"].as<bool>());
  // A --path from the command line wins; the default serves only when it is absent or empty.
  if (cache_dir_.empty())
    cache_dir_ = DefaultCacheDir();
  reporter->SetMode(mode_);
  reporter->SetPMode(mode_);
  reporter->SetAction(action_);
  reporter->SetPath(cache_dir_);
  // Any action other than upgrade and the two task actions, unknown ones included, is reported
  // under the request flow.
  if (action_ == "upgrade")
    reporter->SetWorkFlow(kFlowUpdate);
  else if (action_ == "installtask" || action_ == "uninstalltask")
    reporter->SetWorkFlow(kFlowTask);
  else
    reporter->SetWorkFlow(kFlowRequest);
  return true;
}

// Needed before the log opens, because the log folder carries the tn read here. A missing file and
// an invalid one are recorded with different codes.
bool MainApplication::ParseAppConfig() {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  std::string path = program_folder_ + "/app.json";
  Json::Value root;
  JsonFileResult result = ReadJsonObjectFile(path, &root);
  if (result == JsonFileResult::kMissing) {
    std::string text = "app config file not exists! config_file_path = " + path;
    UpdaterLog(kLogError, text);
    reporter->SetStatus(kWorkFail, kPhaseStartApp, kCodeNoFileDir, text, "");
    return false;
  }
  // After a failed read root is null and tn empty, which IsValidTn would accept, so the result has
  // to be tested as well.
  std::string tn = JsonText(root, "tn");
  if (result != JsonFileResult::kOk || !IsValidTn(tn)) {
    reporter->SetStatus(kWorkFail, kPhaseStartApp, kCodeIllegJson,
                        "parse app config file error! config_file_path = " + path, "");
    return false;
  }
  if (root.isMember("tn"))
    product_tn_ = tn;
  // Only this one tn clears the flag; for any other it keeps the value it had.
  if (tn == "saas_teacher")
    is_student_ = false;
  std::string title = JsonText(root, "window_title_name");
  // The default title is for a missing key only: a title that is present but empty stays empty. An
  // empty language, by contrast, does fall back to "ch".
  window_title_name_ = root.isMember("window_title_name") ? title : "marovel";
  std::string language = JsonText(root, "language");
  language_ = language.empty() ? "ch" : language;
  return true;
}

// Reads the product data. Except for ProductTn, whose characters are checked, a missing or wrongly
// typed text becomes empty and does not fail the run.
bool MainApplication::ParseConfig() {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  std::string path = program_folder_ + "/Prandel.json";
  Json::Value root;
  JsonFileResult result = ReadJsonObjectFile(path, &root);
  if (result == JsonFileResult::kMissing) {
    std::string text = "MainApplication::ParseConfig():config_path=" + path;
    UpdaterLog(kLogInfo, text);
    reporter->SetStatus(kWorkFail, kPhaseStartApp, kCodeNoFileDir, text, "");
    return false;
  }
  std::string tn = JsonText(root, "ProductTn");
  if (result != JsonFileResult::kOk || !IsValidTn(tn)) {
    const char kText[] = "MainApplication::ParseConfig():read json fail";
    UpdaterLog(kLogInfo, kText);
    reporter->SetStatus(kWorkFail, kPhaseStartApp, kCodeIllegJson, kText, "");
    return false;
  }
  update_info_url_ = JsonText(root, "UpdateInfoUrl");
  product_name_ = JsonText(root, "ProductName");
  product_exe_ = JsonText(root, "ProductExe");
  product_desc_ = JsonText(root, "ProductDesc");
  product_reg_ = JsonText(root, "ProductReg");
  // Replaces the tn from app.json. The log folder and the instance lock were already named with
  // the earlier value, while the history path and the tmp folder, built later, use this one.
  product_tn_ = tn;
  product_inst_name_ = JsonText(root, "ProductInstName");
  product_uninstall_ = JsonText(root, "ProductUninstall");
  product_report_url_ = JsonText(root, "ProductReportUrl");
  product_log_upload_url_ = JsonText(root, "ProductLogUploadUrl");
  sls_log_project_name_ = JsonText(root, "SlsLogProjectName");
  task_name_ = JsonText(root, "TaskName");
  // Emptied first so that parsing again does not double the entries.
  thirdparty_apps_.clear();
  const Json::Value& apps = root["ThirdpartyApp"];
  if (apps.isArray()) {
    for (const Json::Value& item : apps) {
      // An entry without a text type and name is skipped alone; the others are still taken. The
      // two optional members fall back to an empty text and false.
      if (!item.isObject() || !item["type"].isString() || !item["name"].isString())
        continue;
      ThirdpartyApp entry;
      entry.type = item["type"].asString();
      entry.name = item["name"].asString();
      entry.ext = JsonText(item, "ext");
      entry.critical = JsonBool(item, "critical", false);
      thirdparty_apps_.push_back(entry);
    }
  }
  // Without a program name the path would be the folder itself, so the version is left empty
  // instead.
  current_version_ = product_exe_.empty() ? std::string()
                                          : GetFileVersion(program_folder_ + "/" + product_exe_);
  // "test-" anywhere in the address marks the run as not online, which Initalize passes to the
  // resolver. An empty address counts as online.
  is_online_ = update_info_url_.find("test-") == std::string::npos;
  UpdaterLog(kLogInfo, "MainApplication::ParseConfig():update_info_url_=" + update_info_url_ +
                           " current_version_=" + current_version_);
  reporter->SetTn(product_tn_);
  reporter->SetCurVer(current_version_);
  return true;
}

// Concerns the upgrade action only. Nothing here stops the run: a parent that is gone, foreign or
// cannot be ended is just logged.
void MainApplication::KillResidualParentProcess() {
  if (action_ != "upgrade")
    return;
  UpdaterLog(kLogInfo, "MainApplication::KillResidualParentProcess enter");
  pid_t parent = getppid();
  platform::os::ProcessInfo info;
  // A process whose parent has ended is adopted, usually by process 1, so 1 and below mean there
  // is no parent left to end.
  if (parent <= 1 || platform::os::GetUserProcess(parent, &info) != 0) {
    UpdaterLog(kLogError, "MainApplication::KillResidualParentProcess failed");
    return;
  }
  // Stays 0 both when the parent is another program and when ending it failed; the logged path
  // tells the two apart.
  int result = 0;
  // Only the client host of this user is ended, never another program.
  if (BaseName(info.executable) == kHostProgram)
    result = platform::os::KillUserProcess(parent) == 0 ? 1 : 0;
  UpdaterLog(kLogInfo, "MainApplication::KillResidualParentProcess process_id=" +
                           std::to_string(parent) + " process_path=" + info.executable +
                           " result=" + std::to_string(result));
}

// Answers false when the run must stop, which includes the ordinary case that another updater
// already holds the lock. What each step needs is set by an earlier one, so the steps cannot be
// swapped freely.
bool MainApplication::Initalize(const std::vector<std::string>& arguments) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  if (!ParseCommandLine(arguments))
    return false;
  // Only an upgrade waits, and it does so before app.json is read again and before the lock is
  // tried.
  if (action_ == "upgrade")
    UpdaterSleepMs(GetUpdaterLimits().upgrade_start_wait_ms);
  if (!ParseAppConfig()) {
    reporter->Report();
    return false;
  }
  bool task_action = action_ == "installtask" || action_ == "uninstalltask";
  // Needs the cache folder from the command line and the tn from app.json. Task actions log to a
  // file of their own; they also skip the lock below, so they can run beside another updater.
  InitUpdaterLog(cache_dir_ + "/update_log/" + product_tn_,
                 task_action ? "Prandel_task.log" : "Prandel.log", "debug");
  SwitchOnUserTimerBridge();
  std::string command_line;
  // Starts at 1 to leave out the program path; the space goes before every argument but the first.
  for (size_t i = 1; i < arguments.size(); ++i)
    command_line += (i > 1 ? " " : "") + arguments[i];
  UpdaterLog(kLogInfo, "MainApplication::Initalize command line: " + command_line);
  // The note was written by the swap restore, which ran before this log was opened.
  if (!restore_note_.empty())
    UpdaterLog(kLogInfo, restore_note_);
  UpdaterLog(kLogInfo, "ParseCommandLine():mode_= " + mode_ + " action_=" + action_ +
                           " cache_dir_=" + cache_dir_);
  // Only a silent run looks for the window here, by the title that ParseAppConfig took from
  // app.json.
  if (action_ == "silent") {
    master_is_running_ = !platform::os::FindWindowEntry("marovel", &window_title_name_).empty();
    UpdaterLog(kLogInfo, std::string("MainApplication::Initalize():MasterIsRunning=") +
                             (master_is_running_ ? "1" : "0"));
  }
  UpdaterLog(kLogInfo, "upgrade.exe startup!");
  if (!task_action) {
    // The tn is part of the name, so updaters of different products do not shut each other out.
    std::string name = "Prandel" + product_tn_;
    // Three outcomes follow: 0 means this run holds the lock, EWOULDBLOCK that another process has
    // it, and any other error that locking does not work here. The lock lives in the application
    // object, which is never deleted, so a lock once taken lasts until the process ends.
    int result = platform::os::NamedLock::Create(name, &instance_lock_);
    if (result == 0)
      result = instance_lock_->TryLock();
    if (result != 0 && result != EWOULDBLOCK) {
      // No usable runtime folder: run without the single-instance guard
      // rather than refuse every start.
      UpdaterLog(kLogError, "MainApplication::Initalize instance lock failed, error = " +
                                std::to_string(result));
      instance_lock_.reset();
    } else if (result != 0) {
      // The lock object is dropped here and in the error case above, so a run that did not get the
      // lock keeps none.
      instance_lock_.reset();
      // A silent run leaves the other updater's window alone; any other start asks it to come
      // forward, within the time limit.
      if (action_ != "silent") {
        std::string entry = platform::os::FindWindowEntry("Prandel", &name);
        if (!entry.empty())
          platform::os::SendWindowActivate(entry, kActivateTimeoutMs);
      }
      const char kText[] = "MainApplication::process already exists!!";
      UpdaterLog(kLogInfo, kText);
      // Recorded as work in progress with the success code, so a second start does not count as a
      // failure, although the process still exits with -1.
      reporter->SetStatus(kWorkWip, kPhaseStartApp, kCodeSuccess, kText, "");
      return false;
    }
  }
  UpdaterLog(kLogInfo, "MainApplication::Initalize");
  if (!ParseConfig()) {
    reporter->Report();
    return false;
  }
  // Only these four actions set up the resolver. It must follow ParseConfig, which supplies the
  // version and the online flag.
  if (action_ == "checkupdate" || action_ == "silent" || action_ == "autoupgrade" ||
      action_ == "upgrade") {
    vorla::network::IHttpDNSHelper* resolver = HttpDNSHelperInstance();
    std::string line = "MainApplication::Initalize httpdns init" + current_version_ + " ";
    // Without a resolver the run goes on, and only the head of the line is logged.
    if (resolver) {
      resolver->Init(current_version_, "rhxqb", is_online_, false);
      for (const std::string& domain : resolver->GetDomains()) {
        line += domain + ": ";
        for (const std::string& ip : resolver->GetIps(domain))
          line += ip + ",";
        line += ";";
      }
    }
    UpdaterLog(kLogInfo, line);
  }
  // Done here, before RunPrandel creates the runner, because libcurl's global setup should come
  // before threads use it.
  net::EnsureCurlInitialized();
  // With tn "abc" the file is cache/tmp/abc/update.json; with an empty tn it is
  // cache/tmp/update.json, without a doubled slash.
  std::string folder = cache_dir_ + "/tmp" + (product_tn_.empty() ? "" : "/" + product_tn_);
  platform::os::CreateFolders(folder, 0700);
  // The record of the copies an install stages lies beside update.json, in
  // the user's private folder of the product.
  update_info_file_ = folder + "/update.json";
  KillResidualParentProcess();
  // Has to follow ParseConfig, whose tn is in the path. On a first run there is no file, so the
  // defaults stay, and the path is kept for a later Save.
  GetHistoryConfig()->Load(GetHistoryFilePath());
  GetUpdateInfoManager()->set_language(language_);
  // The windows' texts; a run without them shows empty texts.
  ui::UISettings::Init();
  return true;
}

namespace {

// The log is closed last, so it is still open while the SLS helper shuts down.
int FinishRun(int exit_code) {
  sls_helper::SLSHelper::GetInstance()->Shutdown();
  ShutdownUpdaterLog();
  return exit_code;
}

}  // namespace

// Answers the process exit code: the runner's own result, -1 when the start fails, or the code of
// the swap restore when that takes over the run.
int RunPrandel(const std::vector<std::string>& arguments) {
  MainApplication* application = MainApplication::GetInstance();
  int restore_exit = 0;
  // Must come before anything is read from the program folder, since the swap may have left that
  // folder half changed. When it answers true the run ends at once; no log is open yet, so
  // FinishRun is not needed.
  if (RestoreInterruptedSwap(application->program_folder_, OwnExecutablePath(), arguments,
                             &restore_exit, &application->restore_note_))
    return restore_exit;
  application->own_version_ = LoadSettingsFromAppJson(application->program_folder_);
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  reporter->SetStatus(kWorkWip, kPhaseStartApp, kCodeSuccess, "update start", "");
  if (!application->Initalize(arguments)) {
    reporter->Report();
    return FinishRun(-1);
  }
  // The refusals were collected while app.json was loaded, before the log existed, so they are
  // written now.
  for (const std::string& refused : settings::GetCoreSettings()->builtins.refused_settings)
    UpdaterLog(kLogError, "app.json setting refused: " + refused);
  // Only the one updater of the product may remove what an interrupted
  // install staged; an install that runs now still needs its copies.
  if (application->holds_instance_lock()) {
    std::string note;
    for (const std::string& path :
         runner::RemoveRecordedStagedFiles(runner::StagedFileRecordPath(), &note))
      UpdaterLog(kLogInfo, "MainApplication removed staged leftover " + path);
    if (!note.empty())
      UpdaterLog(kLogWarn, "MainApplication " + note);
  }
  // The action was not checked while parsing; a null runner is how an action that has none ends
  // the run.
  std::shared_ptr<runner::MainRunner> runner = runner::MainRunner::create(application->action_);
  reporter->Report();
  if (!runner)
    return FinishRun(-1);
  if (!runner->Initialize()) {
    reporter->Report();
    return FinishRun(-1);
  }
  int result = runner->Run();
  std::string text = "RunnerRun result: " + std::to_string(result);
  UpdaterLog(kLogInfo, text);
  // A result outside 0 to 6 keeps these two values and is reported as a failure of unknown cause.
  int status = kWorkFail;
  int code = kCodeUnknown;
  // Translates the runner's result for the report only. Result 3, for example, is reported as a
  // success with the no-new-version code, yet the process still exits with 3.
  switch (result) {
    case 0: status = kWorkSuccess; code = kCodeSuccess; break;
    // The report carries the first error recorded during the run, not a later one that followed
    // from it.
    case 1: status = kWorkFail; code = reporter->first_error_code(); break;
    case 2: status = kWorkWip; code = kCodeSuccess; break;
    case 3: status = kWorkSuccess; code = kCodeNoNewV; break;
    case 4: status = kWorkSuccess; code = kCodeUCancel; break;
    case 5: status = kWorkSuccess; code = kCodeNoMutiDir; break;
    case 6: status = kWorkFail; code = kCodeNetError; break;
    default: break;
  }
  reporter->ReportStatus(status, kPhaseExitApp, code, text, std::to_string(errno));
  return FinishRun(result);
}

}  // namespace app
