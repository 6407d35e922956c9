#include "pc_update_exe/runner/check_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/downloader/http_connection_curl.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/scheduled_task_utils.h"
#include "pc_update_exe/runner/update_notice.h"
#include "pc_update_exe/util/detached_start.h"
#include "pc_update_exe/util/updater_clock.h"
#include "pc_update_exe/util/updater_limits.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/os/fixed_volumes.h"
#include "platform/os/process_list.h"
#include "platform/os/window_channel.h"

namespace fs = std::filesystem;

namespace runner {

namespace {

constexpr char kCheckTag[] = "runner::CheckRunner::DownloadUpdateInfo";
constexpr char kLauncherProgram[] = "launcher";
constexpr char kUpdaterProgram[] = "Prandel";

std::string FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (access(path, X_OK) == 0)
      return path;
  }
  return std::string();
}

// A path made absolute and cleaned of "." and ".." without following links.
std::string NormalPath(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

bool IsRealFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRealFile(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool IsDottedQuadName(const std::string& name) {
  static const std::regex pattern("^\\d+\\.\\d+\\.\\d+\\.\\d+$");
  return std::regex_match(name, pattern);
}

std::string ReadLauncherConfigVersion(const std::string& config_ini) {
  std::ifstream file(config_ini);
  std::string line;
  bool in_version = false;
  while (std::getline(file, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_version = line == "[version]";
      continue;
    }
    if (in_version && line.compare(0, 4, "ver=") == 0)
      return line.substr(4);
  }
  return std::string();
}

void RunNetworkDiagnosis(const std::string& host) {
  if (HostOfUrl(host) != host) {
    UpdaterLog(kLogError, "RunNetworkDiagnosis invalid host: " + host);
    return;
  }
  std::string folder = UpdaterLogFolder();
  if (folder.empty())
    return;
  std::string time = NowTimestampString();
  struct Tool {
    std::string path;
    std::vector<std::string> arguments;
    std::string output;
  } tools[] = {
      {FirstExisting({"/usr/bin/ping", "/bin/ping"}), {"-c", "4", host},
       folder + "/ping_" + time + ".log"},
      {FirstExisting({"/usr/bin/traceroute", "/usr/sbin/traceroute"}), {"-m", "20", host},
       folder + "/tr_" + time + ".log"},
  };
  for (const Tool& tool : tools) {
    if (tool.path.empty()) {
      UpdaterLog(kLogWarn, "RunNetworkDiagnosis tool missing for " + tool.output);
      continue;
    }
    std::vector<std::string> argv = {tool.path};
    argv.insert(argv.end(), tool.arguments.begin(), tool.arguments.end());
    int result = StartDetached(argv, tool.output);
    if (result != 0)
      UpdaterLog(kLogWarn, "RunNetworkDiagnosis start failed: " + tool.path + " " + std::to_string(result));
  }
}

CheckRunner::CheckRunner()
    : connection_factory_([this] {
        return std::unique_ptr<downloader::HttpConnection>(new downloader::HttpConnectionCurl(lookup_));
      }),
      lookup_(downloader::DefaultAddressLookup()) {}

CheckRunner::~CheckRunner() = default;

bool CheckRunner::Initialize() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  current_version_ = application->current_version();
  is_manual_ = application->mode_ == "manual";
  update_file_ = application->update_info_file();
  if (FileExists(update_file_))
    unlink(update_file_.c_str());
  return true;
}

int CheckRunner::Run() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  qeb_update::scheduled_task_utils::UninstallScheduledTasksV2(application->task_name_);
  InstallTask();
  int result = 1;
  if (DownloadUpdateInfo()) {
    if (!ParseUpdateJson()) {
      DeleteResiduePackage();
      DeleteOldVersionFile();
      result = 3;
    } else {
      need_update_ = CompareVersion(current_version_, target_version_) < 0;
      reporter->SetUpdateFlag(need_update_);
      bool due = is_manual_ || need_update_;
      if (!(due && SendUpgradeInfoToMaster()))
        reporter->Report();
      UpdaterLog(kLogInfo, std::string("CheckRunner::Run() end, need_update=") +
                               (need_update_ ? "1" : "0"));
      if (!need_update_) {
        DeleteResiduePackage();
        DeleteOldVersionFile();
      }
      return need_update_ ? 2 : 3;
    }
  }
  if (is_manual_) {
    is_force_update_ = false;
    need_update_ = false;
    package_exist_ = false;
    custom_update_ = false;
    target_version_.clear();
    content_.clear();
    SendUpgradeInfoToMaster();
  }
  reporter->Report();
  return result;
}

bool CheckRunner::DownloadUpdateInfo() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  UpdaterLog(kLogInfo, "DownloadUpdateInfo():start downloading update.json");
  const std::string url = application->update_info_url();
  if (url.empty()) {
    reporter->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeIllegJson, "update url empty", "");
    return false;
  }
  std::string host = HostOfUrl(url);
  connection_ = connection_factory_();
  const int kAttempts = 3;
  int attempts = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    attempts = attempt + 1;
    std::string body = GenerateUpdateInfoPostData();
    std::string address = host.empty() || !lookup_ ? std::string() : lookup_(host);
    std::string attempt_url = address.empty() ? url : ReplaceHostByIp(url, host, address);
    if (attempt_url.empty())
      attempt_url = url;
    std::string text = std::string(kCheckTag) + " domain_ip is " + address + "update_url_temp:" + attempt_url;
    reporter->ReportStatus(kWorkWip, kPhaseReqUpdate, kCodeWip, text, "");
    UpdaterLog(kLogInfo, text);
    bool ok = false;
    if (attempt % 2 == 1) {
      UpdaterLog(kLogDebug, "curl download by domain, update_url =  " + url);
      ok = connection_->DownloadUpdateInfo(url, body, update_file_, "");
    } else {
      UpdaterLog(kLogDebug, "curl download by ip, update_url =  " + attempt_url);
      ok = connection_->DownloadUpdateInfo(attempt_url, body, update_file_, host);
    }
    if (ok) {
      UpdaterLog(kLogInfo, std::string(kCheckTag) + "download success or manual update break");
      reporter->SetStatus(kWorkWip, kPhaseReqUpdate, kCodeSuccess, "Download Update Info Success", "");
      reporter->Report();
      return true;
    }
    if (is_manual_) {
      UpdaterLog(kLogInfo, std::string(kCheckTag) + "download success or manual update break");
      break;
    }
    UpdaterLog(kLogError, std::string(kCheckTag) + "download update config count = " +
                              std::to_string(attempt) + "; download result = 0; net error code = " +
                              std::to_string(connection_->GetErrorCode()));
    UpdaterSleepMs(GetUpdaterLimits().retry_pause_ms);
  }
  RunNetworkDiagnosis(host);
  std::string text = std::string(kCheckTag) + "download update config count = " +
                     std::to_string(attempts) + "; download result = 0; net error code = " +
                     std::to_string(connection_->GetErrorCode());
  reporter->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeNetError, text, "");
  UpdaterLog(kLogError, text);
  reporter->Report();
  return false;
}

bool CheckRunner::ParseUpdateJson() {
  app::UpdateInfoManager* manager = app::MainApplication::GetInstance()->GetUpdateInfoManager();
  bool parsed = manager->ParseUpdateInfo(update_file_);
  if (parsed) {
    is_force_update_ = manager->force();
    target_version_ = manager->version();
    content_ = manager->content();
    package_exist_ = manager->FindDownloadedPackage();
  } else {
    target_version_.clear();
    UpdaterLog(kLogError, "CheckRunner:ParseUpdateJson() failed, content=" + ReadWholeFile(update_file_));
  }
  UpdaterLog(kLogInfo, std::string("CheckRunner:ParseUpdateJson() result:") + (parsed ? "1" : "0"));
  RunDataReporter::GetInstance()->SetTarVer(target_version_);
  return parsed;
}

std::string CheckRunner::BuildNoticeText() const {
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  return WritePrettyTextObject({
      {"need_update", flag(need_update_)},
      {"is_force_update", flag(is_force_update_)},
      {"package_exist", flag(package_exist_)},
      {"custom_update", flag(custom_update_)},
      {"targetVersion", target_version_},
      {"isManual", flag(is_manual_)},
      {"content", content_},
      {"tid", RunDataReporter::GetInstance()->tid()},
  });
}

bool CheckRunner::SendUpgradeInfoToMaster() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  std::string text = BuildNoticeText();
  UpdaterLog(kLogInfo, "SendUpgradeInfoToMaster():paras: " + text);
  std::string title = application->window_title_name();
  const std::string* title_filter = &title;
  if (title.empty()) {
    UpdaterLog(kLogInfo,
               "CheckRunner SendUpgradeInfoToMaster() Get App Window Name failed. error = 0");
    title_filter = nullptr;
  }
  std::string entry = platform::os::FindWindowEntry("marovel", title_filter);
  if (entry.empty())
    return false;
  // The notice carries its exact length; no terminating zero is sent.
  int result = platform::os::SendWindowCopyData(
      entry, 0, text, static_cast<int>(GetUpdaterLimits().window_answer_timeout_ms));
  if (result < 0) {
    const char kText[] =
        "CheckRunner::SendUpgradeInfoToMaster The user should be notified, but there is no "
        "notification";
    UpdaterLog(kLogInfo, kText);
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeSysCallF, kText,
                                              std::to_string(result));
    return false;
  }
  if (!need_update_)
    return false;
  UpdateHistoryConfigAfterSendMessage();
  return true;
}

void CheckRunner::UpdateHistoryConfigAfterSendMessage() {
  HistoryConfig* history = app::MainApplication::GetInstance()->GetHistoryConfig();
  history->SetNotified(true);
  history->Save();
  history->SetLastNotifyTime(HistoryConfig::Today());
  history->Save();
  history->SetCancelled(true);
  history->Save();
  UpdaterLog(kLogInfo, "CheckRunner::UpdateHistoryConfigAfterSendMessage() SetUserCancelled: true");
}

void CheckRunner::InstallTask() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  std::vector<std::string> argv = {application->GetExePath(), "--action=installtask"};
  std::string tid = reporter->tid();
  if (!tid.empty())
    argv.push_back("--tid=" + tid);
  std::string version = application->GetUpdateInfoManager()->version();
  if (!version.empty())
    argv.push_back("--version=" + version);
  argv.push_back("--report=false");
  std::string command;
  for (size_t i = 1; i < argv.size(); ++i)
    command += (i > 1 ? " " : "") + argv[i];
  UpdaterLog(kLogInfo, "CheckRunner::InstallTaskr exe_path=" + argv[0] + " cmd: " + command);
  int result = StartDetached(argv);
  if (result != 0) {
    std::string text = "CheckRunner::InstallTask error ,GetLastError = " + std::to_string(result);
    reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeSysCallF, text, std::to_string(result));
    UpdaterLog(kLogError, text);
  }
}

void CheckRunner::DeleteResiduePackage() {
  std::vector<std::string> folders;
  if (FileExists(update_file_)) {
    std::string beside = update_file_.substr(0, update_file_.rfind('/'));
    folders.push_back(beside + "/package_dir");
    folders.push_back(beside + "/unzip_dir");
  }
  for (const std::string& volume : platform::os::ListFixedVolumes())
    folders.push_back(volume + "/saasstudentupdatetmp");
  for (const std::string& folder : folders) {
    if (!IsRealFolder(folder))
      continue;
    std::error_code error;
    fs::remove_all(folder, error);
    if (error)
      UpdaterLog(kLogWarn, "DeleteResiduePackage delete dir: " + folder + " errcode: " +
                               std::to_string(error.value()));
  }
}

void CheckRunner::DeleteOldVersionFile() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  std::string version_folder = NormalPath(application->program_folder_);
  size_t slash = version_folder.rfind('/');
  std::string own_name = slash == std::string::npos ? version_folder : version_folder.substr(slash + 1);
  // Only a version folder (its own name a dotted quad) of an install root
  // that holds the launcher and config.ini is a multi-version install.
  if (!IsDottedQuadName(own_name) || slash == std::string::npos || slash == 0) {
    UpdaterLog(kLogInfo, "CheckRunner::DeleteOldVersionFile is not muti version" + version_folder);
    return;
  }
  std::string root = version_folder.substr(0, slash);
  if (!IsRealFile(root + "/" + kLauncherProgram) || !IsRealFile(root + "/config.ini")) {
    UpdaterLog(kLogInfo, "CheckRunner::DeleteOldVersionFile is not muti version" + version_folder);
    return;
  }
  std::string configured = ReadLauncherConfigVersion(root + "/config.ini");
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) {
    UpdaterLog(kLogInfo, "DeleteOldVersionFile: " + std::to_string(error.value()));
    return;
  }
  for (const fs::directory_entry& entry : entries) {
    std::string path = NormalPath(entry.path().string());
    std::string name = entry.path().filename().string();
    if (!IsRealFolder(path))
      continue;
    if (path == version_folder || (!configured.empty() && name == configured)) {
      UpdaterLog(kLogInfo, "CheckRunner::DeleteOldVersionFile not remove current version" + path);
      continue;
    }
    if (!IsDottedQuadName(name))
      continue;
    KillSameUpdateProcess(path);
    std::error_code remove_error;
    fs::remove_all(path, remove_error);
    if (remove_error)
      UpdaterLog(kLogInfo, "DeleteOldVersionFile error = " + std::to_string(remove_error.value()));
    else
      UpdaterLog(kLogInfo, "CheckRunner::DeleteOldVersionFile remove" + path);
  }
}

bool CheckRunner::KillSameUpdateProcess(const std::string& folder) {
  std::vector<platform::os::ProcessInfo> processes;
  if (platform::os::ListUserProcesses(&processes) != 0) {
    UpdaterLog(kLogInfo, "CheckRunner::KillSameUpdateProcess() CreateToolhelp32Snapshot failed");
    return false;
  }
  std::string prefix = NormalPath(folder) + "/";
  for (const platform::os::ProcessInfo& process : processes) {
    if (process.executable.empty()) {
      UpdaterLog(kLogInfo, "CheckRunner::KillSameUpdateProcess() GetModuleFileNameExA failed :");
      continue;
    }
    size_t slash = process.executable.rfind('/');
    std::string name = slash == std::string::npos ? process.executable : process.executable.substr(slash + 1);
    if (name != kUpdaterProgram || process.pid == getpid())
      continue;
    if (process.executable.compare(0, prefix.size(), prefix) != 0)
      continue;
    if (platform::os::KillUserProcess(process.pid) != 0)
      UpdaterLog(kLogInfo, "CheckRunner::KillSameUpdateProcess() TerminateProcess failed :" +
                               process.executable);
  }
  return true;
}

}  // namespace runner
