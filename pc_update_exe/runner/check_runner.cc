/*
 * Carries out one update check. Initialize takes the version, the mode and the answer file's path
 * from the application, so it has to come before Run. Run then hands over the scheduled tasks,
 * asks for the update information, parses the stored answer, compares versions and sends the
 * result to the client window. The steps pass their results on through the runner's fields, which
 * BuildNoticeText turns into the notice, while statuses go to the shared RunDataReporter. Run
 * gives 1 when the download failed, 2 for a newer version and 3 otherwise.
 */
#include "pc_update_exe/runner/check_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/downloader/http_connection_curl.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/scheduled_task_utils.h"
#include "pc_update_exe/runner/update_notice.h"
#include "pc_update_exe/runner/version_tidy.h"
#include "pc_update_exe/util/detached_start.h"
#include "pc_update_exe/util/updater_clock.h"
#include "pc_update_exe/util/updater_limits.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/os/fixed_volumes.h"
#include "platform/os/ini_file.h"
#include "platform/os/process_list.h"
#include "platform/os/window_channel.h"

namespace fs = std::filesystem;

namespace runner {

namespace {

constexpr char kCheckTag[] = "runner::CheckRunner::DownloadUpdateInfo";

// The outputs of ping and traceroute are read whole by a person (or the log
// upload), so they do not turn over inside: each is bounded by the tool's own
// count (four echoes, twenty hops), and the diagnoses turn over as files: a
// new one removes all but the newest of the earlier ones. Every failed check
// of every run starts one, so without this the update log folder gains two
// files a run for ever. Five: the last few failed runs a support question
// looks at.
constexpr size_t kKeptNetworkDiagnoses = 5;

// Removes the files "<prefix><time>.log" in |folder| but the |keep| newest
// (the time is "%Y%m%d%H%M%S", so the newest sort last).
void RemoveOldDiagnosisOutputs(const std::string& folder, const std::string& prefix, size_t keep) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be read sets |error| instead of throwing and ends the loop; the names
  // gathered until then are still handled.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The name must be longer than prefix and ending together, so "ping_.log", which has no time,
    // is passed over.
    if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 4, 4, ".log") == 0)
      names.push_back(name);
  }
  if (names.size() <= keep)
    return;
  std::sort(names.begin(), names.end());
  // Seven names with |keep| 4 give i = 0, 1 and 2: the three oldest go.
  for (size_t i = 0; i + keep < names.size(); ++i)
    unlink((folder + "/" + names[i]).c_str());
}

// The order of |paths| is the order of preference. An empty result means that none can be
// executed, which RunNetworkDiagnosis takes as a missing tool.
std::string FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (access(path, X_OK) == 0)
      return path;
  }
  return std::string();
}

}  // namespace

bool IsDottedQuadName(const std::string& name) {
  static const std::regex pattern("^\\d+\\.\\d+\\.\\d+\\.\\d+$");
  return std::regex_match(name, pattern);
}

std::string ReadLauncherConfigVersion(const std::string& config_ini) {
  return platform::os::ReadIniString(config_ini, "version", "ver", std::string(), 259);
}

void RunNetworkDiagnosis(const std::string& host) {
  // Only a bare host passes: from a full URL HostOfUrl takes just the host part, which then
  // differs from the input.
  if (HostOfUrl(host) != host) {
    UpdaterLog(kLogError, "RunNetworkDiagnosis invalid host: " + host);
    return;
  }
  std::string folder = UpdaterLogFolder();
  if (folder.empty())
    return;
  // One fewer than the bound, because this diagnosis adds a file of each kind: four stay and the
  // new one makes five.
  RemoveOldDiagnosisOutputs(folder, "ping_", kKeptNetworkDiagnoses - 1);
  RemoveOldDiagnosisOutputs(folder, "tr_", kKeptNetworkDiagnoses - 1);
  // Both outputs get the same time, so the two files of one diagnosis can be matched by name.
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
  // Each tool stands alone: when one is missing or does not start, the other is still tried.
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
        // lookup_ is read when the factory is called, not when it is made. So a lookup set later
        // still reaches the connection, and it does no harm that lookup_ is initialized after the
        // factory.
        return std::unique_ptr<downloader::HttpConnection>(new downloader::HttpConnectionCurl(lookup_));
      }),
      lookup_(downloader::DefaultAddressLookup()) {}

CheckRunner::~CheckRunner() = default;

bool CheckRunner::Initialize() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  current_version_ = application->current_version();
  is_manual_ = application->mode_ == "manual";
  update_file_ = application->update_info_file();
  // The answer of an earlier run goes first, so that it cannot be taken for this run's.
  if (FileExists(update_file_))
    unlink(update_file_.c_str());
  return true;
}

int CheckRunner::Run() {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  // A failure in here is logged and set as the status, but the check goes on.
  InstallTask();
  int result = 1;
  if (DownloadUpdateInfo()) {
    // An answer that does not parse is cleaned up like "nothing newer", but control then goes on
    // to the manual notice below, while a parsed answer returns from its own branch.
    if (!ParseUpdateJson()) {
      DeleteResiduePackage(update_file_);
      DeleteOldVersionFile(true);
      result = 3;
    } else {
      // Strictly below zero: from 1.2.0 to 1.3.0 is an update, an equal version is not.
      need_update_ = CompareVersion(current_version_, target_version_) < 0;
      reporter->SetUpdateFlag(need_update_);
      // A manual check sends its notice even when nothing is newer. The send returns true only for
      // a delivered notice of a newer version, so in all other cases the report is made here.
      bool due = is_manual_ || need_update_;
      if (!(due && SendUpgradeInfoToMaster()))
        reporter->Report();
      UpdaterLog(kLogInfo, std::string("CheckRunner::Run() end, need_update=") +
                               (need_update_ ? "1" : "0"));
      if (!need_update_) {
        DeleteResiduePackage(update_file_);
        DeleteOldVersionFile(true);
      }
      return need_update_ ? 2 : 3;
    }
  }
  // A user who asked gets an answer after a failed check too. The fields are reset first, so the
  // notice tells of no update and has no version or content. The send returns false here in any
  // case, so its result is not used.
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

// Tries until update_file_ is downloaded: at most three times, or once for a manual check. The
// host is looked up and the request body built anew for each attempt.
bool CheckRunner::DownloadUpdateInfo() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  UpdaterLog(kLogInfo, "DownloadUpdateInfo():start downloading update.json");
  const std::string url = application->update_info_url();
  if (url.empty()) {
    // Only the status is set here; Run makes the report after a failed download.
    reporter->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeIllegJson, "update url empty", "");
    return false;
  }
  if (downloader::RefusePlainHttp(url, kPhaseReqUpdate)) {
    reporter->Report();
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
    // When the address cannot be put into the URL, the URL is used as configured.
    if (attempt_url.empty())
      attempt_url = url;
    std::string text = std::string(kCheckTag) + " domain_ip is " + address + "update_url_temp:" + attempt_url;
    reporter->ReportStatus(kWorkWip, kPhaseReqUpdate, kCodeWip, text, "");
    UpdaterLog(kLogInfo, text);
    bool ok = false;
    // Attempts 0 and 2 go to the looked-up address, with the host name passed along; attempt 1
    // uses the URL by name, so a wrong lookup does not spoil every attempt.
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
    // A manual check stops at its first failure and skips the pause, so the notice to the waiting
    // user is not held up by retries.
    if (is_manual_) {
      UpdaterLog(kLogInfo, std::string(kCheckTag) + "download success or manual update break");
      break;
    }
    UpdaterLog(kLogError, std::string(kCheckTag) + "download update config count = " +
                              std::to_string(attempt) + "; download result = 0; net error code = " +
                              std::to_string(connection_->GetErrorCode()));
    UpdaterSleepMs(GetUpdaterLimits().retry_pause_ms);
  }
  // One connection serves all attempts, so the error code read below is that of the last one.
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
    // Cleared so that neither the report nor a notice names a version from an answer that was not
    // understood.
    target_version_.clear();
    UpdaterLog(kLogError, "CheckRunner:ParseUpdateJson() failed, content=" + ReadWholeFile(update_file_));
  }
  UpdaterLog(kLogInfo, std::string("CheckRunner:ParseUpdateJson() result:") + (parsed ? "1" : "0"));
  RunDataReporter::GetInstance()->SetTarVer(target_version_);
  return parsed;
}

// Shows the fields as they are at the call, so they must be set before. Flags are written as the
// texts "true" and "false".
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
  // Without a title the search runs with no title filter, rather than with an empty one.
  if (title.empty()) {
    UpdaterLog(kLogInfo,
               "CheckRunner SendUpgradeInfoToMaster() Get App Window Name failed. error = 0");
    title_filter = nullptr;
  }
  std::string entry = platform::os::FindWindowEntry("marovel", title_filter);
  // No client window is not an error: the status stays as it is.
  if (entry.empty())
    return false;
  // The notice carries its exact length; no terminating zero is sent.
  int result = platform::os::SendWindowCopyData(
      entry, 0, text, static_cast<int>(GetUpdaterLimits().window_answer_timeout_ms));
  // Here a window was found but the notice failed, so the negative result goes into the status.
  if (result < 0) {
    const char kText[] =
        "CheckRunner::SendUpgradeInfoToMaster The user should be notified, but there is no "
        "notification";
    UpdaterLog(kLogInfo, kText);
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeSysCallF, kText,
                                              std::to_string(result));
    return false;
  }
  // Delivered, but with nothing newer to tell: the history must not record a notification, and
  // false lets Run make its report.
  if (!need_update_)
    return false;
  UpdateHistoryConfigAfterSendMessage();
  return true;
}

// Runs only after a notice of a newer version was delivered. The cancelled flag is set at once,
// without waiting for the user's choice, and each change is saved before the next.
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
  // Run calls this before the download, so this is the version the manager holds by then; while it
  // is empty, the argument is left out.
  std::string version = application->GetUpdateInfoManager()->version();
  if (!version.empty())
    argv.push_back("--version=" + version);
  argv.push_back("--report=false");
  // Built for the log only; the program itself, argv[0], is logged separately.
  std::string command;
  for (size_t i = 1; i < argv.size(); ++i)
    command += (i > 1 ? " " : "") + argv[i];
  UpdaterLog(kLogInfo, "CheckRunner::InstallTaskr exe_path=" + argv[0] + " cmd: " + command);
  // The old task stays when the registering updater cannot be started.
  int result = qeb_update::scheduled_task_utils::HandOverScheduledTasks(
      application->task_name_, [&] { return StartDetached(argv); });
  if (result != 0) {
    std::string text = "CheckRunner::InstallTask error ,GetLastError = " + std::to_string(result);
    reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeSysCallF, text, std::to_string(result));
    UpdaterLog(kLogError, text);
  }
}

}  // namespace runner
