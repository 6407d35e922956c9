#include "src/startup_loader/startup_loader.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/base/base64.h"
#include "platform/cef/command_line.h"
#include "platform/cef/crash_report_writer.h"
#include "platform/os/folders.h"
#include "src/browser/browser_process.h"
#include "src/browser/client_context.h"
#include "src/browser/event_loop.h"
#include "src/browser/util_win.h"
#include "src/core_services/core_services_shutdown.h"
#include "src/file_collector/app_file_collector.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/settings/core_settings.h"
#include "src/sls_helper/sls_helper.h"
#include "src/util/log_dump_drive.h"

namespace Corvane {

namespace fs = std::filesystem;

std::string GetDefaultStartUrl() {
  return "zarn://classroom/index.html";
}

StartupLoader::StartupLoader(std::unique_ptr<ResourceUpdater> resource_updater,
                             ClientContext* context)
    : context_(context), resource_updater_(std::move(resource_updater)) {}

StartupLoader::~StartupLoader() = default;

int StartupLoader::Run(void* sandbox_info) {
  return Run(platform::cef::CommandLine::ForCurrentProcess(), sandbox_info);
}

void StartupLoader::InstallCoreSettings(const platform::cef::CommandLine& command_line,
                                        bool is_extension_child) {
  settings::CoreSettings core;
  context_->FillCoreSettings(&core);
  core.program_file_name = GetExeFileName();
  const auto& argv = command_line.argv();
  if (argv.size() > 1)
    core.switches = settings::CommandLineSwitches::FromArgs({argv.begin() + 1, argv.end()});
  core.is_extension_child = is_extension_child;
  settings::SetCoreSettings(core);
}

void StartupLoader::PointLogServiceSender() {
  // The log service sender is made from the installed settings, then pointed
  // at the configured project and endpoint.
  auto* sender = sls_helper::SLSHelper::GetInstance();
  sender->SetProject(context_->sls_log_project_name());
  sender->SetEndpoint(context_->sls_log_end_point());
}

int StartupLoader::Run(const platform::cef::CommandLine& command_line, void* /*sandbox_info*/) {
  PreStartup();
  std::unique_ptr<ClientApp> app;
  const ClientApp::ProcessType type = ClientApp::GetProcessType(command_line);
  // Every role reports through the core services, so they get the
  // configuration first; the crash root's drive is decided from it.
  InstallCoreSettings(command_line, type == ClientApp::VorlaExtensionProcess);
  // While this is the only thread: the core services start workers that read
  // the environment.
  if (type == ClientApp::BrowserProcess)
    PrepareBrowserProcessEnvironment(context_, GetCrashRootDir());
  PointLogServiceSender();
  switch (type) {
    case ClientApp::BrowserProcess: {
      InstallBrowserReports();
      int result = StartupForBrowserProcess(&app, command_line);
      if (result == CORVANE_SUCCESS)
        result = RunBrowserProcess(std::move(app), command_line);
      // The cloud request ends first (a post in flight is aborted): nothing
      // it does may reach services that are going.
      context_->cloud_config.StopRequest();
      EndBrowserReports();
      core_services::ShutdownCoreServices();
      return result;
    }
    case ClientApp::VorlaExtensionProcess: {
      WaitForExtensionDebugger(command_line);
      int result = StartupForVorlaExtensionProcess();
      core_services::ShutdownCoreServices();
      return result;
    }
    // The embedded browser starts its own helper processes, never through the
    // host program, so these roles only run their start-up and end.
    case ClientApp::RendererProcess:
      app = std::make_unique<ClientApp>();
      break;
    case ClientApp::GpuProcess:
      StartupForGpuProcess(&app);
      break;
    case ClientApp::UtilityProcess:
      StartupForUtilityProcess(&app);
      break;
    case ClientApp::OtherProcess:
      StartupForOtherProcess(&app);
      break;
  }
  core_services::ShutdownCoreServices();
  return 0;
}

void StartupLoader::InstallBrowserReports() {
  // The hook must be in place before logging starts: the first start of the
  // logging is what finds a new installation.
  ReportManager::InstallFirstRunHook();
  ReportManager* reports = ReportManager::GetInstance();
  reports->SetTaskRunner(EventLoop::GetInstance());
  reports->StartClockWatcher();
}

void StartupLoader::EndBrowserReports() {
  // Records posted from now on, also by the event loop's last tasks, go to
  // the manager's own worker, which the core services' shutdown drains; the
  // event loop runs what it holds and ends.
  if (ReportManager* reports = ReportManager::ExistingInstance())
    reports->SetTaskRunner(nullptr);
  EventLoop::GetInstance()->Stop();
}

int StartupLoader::StartupForChildProcess(std::unique_ptr<ClientApp>* app,
                                          const char* process_type) {
  *app = std::make_unique<ClientAppOther>();
  LOG(INFO) << "[StartupLoader] process start, process_type = " << process_type
            << ", process_start_type = start";
  ReportManager::GetInstance()->ReportProcessStart(process_type, "start");
  return CORVANE_SUCCESS;
}

int StartupLoader::StartupForGpuProcess(std::unique_ptr<ClientApp>* app) {
  return StartupForChildProcess(app, "gpu-process");
}

int StartupLoader::StartupForUtilityProcess(std::unique_ptr<ClientApp>* app) {
  return StartupForChildProcess(app, "utility");
}

int StartupLoader::StartupForOtherProcess(std::unique_ptr<ClientApp>* app) {
  return StartupForChildProcess(app, "other-process");
}

int StartupLoader::StartupForVorlaExtensionProcess() {
  ConnectCrashHandlerFromEnvironment();
  const platform::cef::CommandLine& command_line = platform::cef::CommandLine::ForCurrentProcess();
  StartCrashReports(command_line.GetSwitchValue("type"));
  return DoStartupForVorlaExtensionProcessOnMain(command_line);
}

int StartupLoader::StartupForBrowserProcess(std::unique_ptr<ClientApp>* app,
                                            const platform::cef::CommandLine& command_line) {
  *app = std::make_unique<ClientApp>();
  logging::InitLogging("debug");
  const std::string drive_refusal = util::LogDumpDriveRefusal();
  if (!drive_refusal.empty()) {
    LOG(WARNING) << "[StartupLoader] app.json log_dump_drive \""
                 << settings::GetCoreSettings()->log_dump_drive
                 << "\" is not used, the dumps and logs stay in the data folder: " << drive_refusal;
  }
  SetDumpRootDir();
  MoveFileToDumpDir();
  StartCrashReports("browser");
  start_url_ = GetStartUrl(command_line);
  LOG(INFO) << "Start Main Process URL: " << start_url_;
  for (const std::string& refused : settings::GetCoreSettings()->builtins.refused_settings)
    LOG(WARNING) << "[StartupLoader] app.json setting refused: " << refused;
  ReportManager* reports = ReportManager::GetInstance();
  const std::string strategy_version = context_->cloud_config.strategy_version();
  context_->cloud_config.SetReporter([](const Json::Value& record) {
    ReportManager::GetInstance()->ReportEvent("cloud_config_request_result", record);
  });
  if (!strategy_version.empty()) {
    Json::Value content(Json::objectValue);
    content["strategy_version"] = strategy_version;
    reports->ReportEvent("cloud_config_status", content);
  }
  // Posted to the event loop, like every record.
  reports->ReportOnlineCommonLog();
  reports->ReportProcessStart("browser", "start");
  return start_url_.empty() ? CORVANE_NO_START_URL : CORVANE_SUCCESS;
}

int StartupLoader::RunBrowserProcess(std::unique_ptr<ClientApp> /*app*/,
                                     const platform::cef::CommandLine& command_line) {
  if (!RunBrowserMainLoop(context_, command_line, start_url_)) {
    LOG(ERROR) << "[StartupLoader] the embedded browser could not be initialised";
    return CORVANE_BROWSER_INITIALIZE_FAILED;
  }
  return 0;
}

namespace {

// A decoded url_command query, with the bytes a query cannot hold
// percent-encoded (controls, blanks, '#', non-ASCII), so that it can neither
// end the query with a fragment nor reach the path. "&" and "=" stay.
std::string QueryFromCommand(const std::string& decoded) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string query;
  for (unsigned char c : decoded) {
    if (c <= 0x20 || c == '#' || c >= 0x7f) {
      query.push_back('%');
      query.push_back(kHex[c >> 4]);
      query.push_back(kHex[c & 0x0f]);
    } else {
      query.push_back(static_cast<char>(c));
    }
  }
  return query;
}

}  // namespace

std::string StartupLoader::GetStartUrl(const platform::cef::CommandLine& command_line) {
  std::string url = context_->online_address;
  if (url.empty())
    url = GetDefaultStartUrl();
  std::string query;
  static const std::string kDebugUrl = "debug_url";
  static const std::string kUrlCommand = "url_command";
  // In production a command line must not choose the page that gets the
  // native bridge.
  const bool debug_url_allowed = context_->GetEnvironment() != "online";
  for (const std::string& element : command_line.argv()) {
    size_t position = element.find(kDebugUrl);
    if (position != std::string::npos) {
      // The name and the one character after it (normally '=').
      size_t start = position + kDebugUrl.size() + 1;
      std::string debug_url = start < element.size() ? element.substr(start) : std::string();
      if (debug_url_allowed)
        url = debug_url;
      else
        LOG(WARNING) << "[StartupLoader::GetStartUrl] debug_url ignored in the online environment: "
                     << debug_url;
      continue;
    }
    position = element.find(kUrlCommand);
    if (position == std::string::npos)
      continue;
    size_t start = position + kUrlCommand.size() + 1;
    std::string encoded = start < element.size() ? element.substr(start) : std::string();
    std::string decoded;
    if (encoded.empty() || !platform::base::Base64Decode(encoded, &decoded))
      break;
    query = QueryFromCommand(decoded);
  }
  if (!query.empty())
    url += "?" + query;
  context_->set_start_url(url);
  return url;
}

std::string StartupLoader::DriveAppliedLocalAppData() const {
  std::string folder = context_->local_app_data_folder();
  if (!folder.empty())
    util::ApplyLogDumpDrive(&folder);
  return folder;
}

std::string StartupLoader::GetCrashRootDir() const {
  return DriveAppliedLocalAppData() + "/zarnclient/User Data/Crashpad/" + context_->tn;
}

std::string StartupLoader::GetDumpDir() const {
  const std::string dump = DriveAppliedLocalAppData() + "/zarnclient/tarvolesk/dump";
  std::error_code error;
  fs::create_directories(dump, error);
  if (error) {
    LOG(ERROR) << "[AppFileCollector::GetDumpDir] GetDumpDir failed, "
                       << "dump_path = " << dump << ", error_code = " << error.value()
                       << ", msg = " << error.message();
  }
  return dump;
}

std::string StartupLoader::GetLogDir() const {
  return DriveAppliedLocalAppData() + "/zarnclient/tarvolesk/logs/" + context_->tn;
}

void StartupLoader::SetDumpRootDir() {
  const std::string root = GetCrashRootDir();
  std::error_code error;
  if (!fs::exists(root, error)) {
    fs::create_directories(root, error);
    if (error) {
      LOG(ERROR) << "StartupLoader::SetDumpRootDir failed, crashpad_root_dir=" << root
                         << " , error_code = " << error.value() << ", msg =  " << error.message();
    }
  }
  // The variable was added before the first worker started; this only
  // replaces its value, which is safe with threads running.
  setenv("BREAKPAD_DUMP_LOCATION", root.c_str(), 1);
}

void StartupLoader::MoveFileToDumpDir() {
  const std::string reports = GetCrashRootDir() + "/reports";
  std::error_code error;
  if (!fs::is_directory(reports, error))
    return;
  const std::string dump = GetDumpDir();
  fs::directory_iterator entries(reports, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path from = entries->path();
    std::error_code rename_error;
    fs::rename(from, fs::path(dump) / from.filename(), rename_error);
    if (rename_error) {
      LOG(ERROR) << "StartupLoader::MoveFileToDumpDir failed, old_file_path="
                         << from.string() << " , error_code = " << rename_error.value()
                         << ", msg =  " << rename_error.message();
    }
  }
  if (error) {
    LOG(ERROR) << "StartupLoader::MoveFileToDumpDir failed, dump_path=" << reports
                       << " , error_code = " << error.value() << ", msg =  " << error.message();
    return;
  }
  if (fs::is_empty(dump, error) && !error)
    DeleteOldLogFiles();
}

void StartupLoader::DeleteOldLogFiles() {
  // Files of this process ("<pid>_<stem>.log") are being written: deleting
  // them would lose the whole run's log, so only earlier runs' files go.
  const std::string own_prefix = std::to_string(getpid()) + "_";
  std::error_code error;
  fs::directory_iterator entries(GetLogDir(), error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (entries->path().filename().string().compare(0, own_prefix.size(), own_prefix) == 0)
      continue;
    std::error_code ignored;
    fs::remove_all(entries->path(), ignored);
  }
}

void StartupLoader::ConnectCrashHandlerFromEnvironment() {
  const char* pipe = getenv("CHROME_CRASHPAD_PIPE_NAME");
  if (pipe && *pipe) {
    LOG(INFO) << "[StartupLoader::ConnectCrashHandlerFromEnvironment] "
                      << "no crash handler connection on this platform";
  }
}

void StartupLoader::StartCrashReports(const std::string& process_type) {
  platform::cef::CrashReportInfo info;
  info.reports_folder = GetCrashRootDir() + "/reports";
  info.process_type = process_type;
  info.version = settings::GetCoreSettings()->program_version;
  const int result = platform::cef::InstallCrashReportWriter(info);
  if (result != 0) {
    LOG(ERROR) << "[StartupLoader::StartCrashReports] no crash reports, folder="
               << info.reports_folder << ", error_code = " << result;
  }
}

void StartupLoader::WaitForExtensionDebugger(const platform::cef::CommandLine& command_line) {
  if (!command_line.HasSwitch("debug-vorla-extension"))
    return;
  // Stopped until a debugger (or "kill -CONT") continues it.
  LOG(INFO) << "[StartupLoader::WaitForExtensionDebugger] VorlaExtensionProcess pid = "
                    << getpid() << " waits for a debugger";
  raise(SIGSTOP);
}

}  // namespace Corvane
