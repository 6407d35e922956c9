/*
 * Runs an unattended update pass: Run fetches the update description, parses it into members,
 * compares versions and then picks one way to go on. An open client window gets a notice; with no
 * window, a description that asks for silence starts BeginToUpgrade, whose worker either upgrades
 * or just downloads. The steps share the state behind run() and the flags set by ParseUpdateJson,
 * so Initialize must come before Run, and parsing before any notice or download. Outcomes travel
 * back through install_succeeded() and the reporter, and Run turns them into its exit code.
 */
#include "pc_update_exe/runner/silence_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/update_info_fetch.h"
#include "pc_update_exe/runner/update_notice.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/runner/version_tidy.h"
#include "pc_update_exe/util/updater_limits.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "platform/os/named_marker.h"
#include "platform/os/window_channel.h"

namespace runner {

namespace {

// stat follows links, so a link to a folder counts as one; an empty or missing path answers false.
bool IsFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Keeps what follows the last slash: "a/b/full.zip" gives "full.zip", and text without a slash
// comes back whole. A query part stays in the name, and a trailing slash gives an empty name.
std::string FileNameOfUrl(const std::string& url) {
  const size_t slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// The client window the notice goes to: by title, or by class alone when the
// configuration names no title.
std::string FindClientWindow(const std::string& title) {
  return platform::os::FindWindowEntry("marovel", title.empty() ? nullptr : &title);
}

}  // namespace

// The default address lookup serves the fetch of the update description; set_fetch_address_lookup
// must be called before Run to replace it. DownloadLoop later reads the silent flag set here to
// decide whether to hold its marker.
SilenceRunner::SilenceRunner() : fetch_lookup_(downloader::DefaultAddressLookup()) {
  run().silent = true;
}

// The worker's lambdas capture this object and use its members, so the worker has to end here,
// before those members are destroyed. Leaving the join to the base destructor would be too late.
SilenceRunner::~SilenceRunner() {
  CancelAndJoin();
}

bool SilenceRunner::Initialize() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  UpdaterLog(kLogInfo, "SilenceRunner::Initialize");
  current_version_ = application->current_version();
  update_file_ = application->update_info_file();
  // Removes what an earlier run left, so that ParseUpdateJson does not read an old description as
  // this run's. A missing file is no error, hence the ignored result.
  unlink(update_file_.c_str());
  return true;
}

int SilenceRunner::Run() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  UpdaterLog(kLogInfo, "SilenceRunner::Run start");
  if (!IsAutoUpdateEnabled()) {
    UpdaterLog(kLogInfo, "SilenceRunner::Run auto_update false");
    return 3;
  }
  update_info_url_ = application->update_info_url();
  if (update_info_url_.empty()) {
    reporter->SetStatus(kWorkFail, kPhaseStartApp, kCodeIllegPara,
                        "SilenceRunner::Run() update_info_url empty", "");
    return 1;
  }
  if (!DownloadFile(update_info_url_, update_file_)) {
    UpdaterLog(kLogInfo, " SilenceRunner:: download update_info failed ");
    reporter->Report();
    return 1;
  }
  if (!CheckMutiDirNeedUpdate()) {
    UpdaterLog(kLogInfo, "SilenceRunner::Run mutidir update false");
    reporter->Report();
    return 5;
  }
  // An unusable description counts as nothing to install (3), not as a failure (1), which is kept
  // for a missing address, a failed fetch or a failed silent update.
  if (!ParseUpdateJson()) {
    // As the check's tidy, but an updater still running from an old folder is
    // left alone.
    DeleteOldVersionFile(false);
    reporter->Report();
    return 3;
  }
  // Negative means the installed version is older than the offered one. Equal or newer versions
  // leave need_update_ false, so no notice goes out, no upgrade starts and Run answers 3.
  need_update_ = CompareVersion(current_version_, target_version_) < 0;
  reporter->SetUpdateFlag(need_update_);
  if (need_update_) {
    // An open window takes precedence over silent_strategy_: the files of a client in use are not
    // replaced from here, the client is told instead. With neither a window nor the silent
    // strategy, nothing is done.
    if (!FindClientWindow(application->window_title_name()).empty()) {
      if (application->master_is_running_) {
        const char kText[] = "SilenceRunner::Run() MasterIsRunning, just skip";
        UpdaterLog(kLogInfo, kText);
        reporter->SetStatus(kWorkWip, kPhaseReqUpdate, kCodeSuccess, kText, "");
        set_install_succeeded(true);
      } else {
        const char kText[] =
            "SilenceRunner::Run() MasterAlreadyRunning=false, SendUpgradeInfoToMaster";
        UpdaterLog(kLogInfo, kText);
        // Only a notice the window took hands the update on; a refused one
        // is recorded and sent, as the check sends it.
        if (SendUpgradeInfoToMaster()) {
          reporter->SetStatus(kWorkWip, kPhaseReqUpdate, kCodeSuccess, kText, "");
          set_install_succeeded(true);
        } else {
          reporter->Report();
        }
      }
    } else if (silent_strategy_) {
      UpdaterLog(kLogInfo, "SilenceRunner::Run() SilentUpdate strategy hit, BeginToUpgrade");
      if (BeginToUpgrade() != 0)
        reporter->Report();
    }
  }
  UpdaterLog(kLogInfo,
             std::string("SilenceRunner::Run() end, need_update=") + (need_update_ ? "1" : "0"));
  // 0 and 1 are possible here only for a needed update with the silent strategy. A notice taken by
  // the window then gives 0, a refused one 1; the same notice without the silent strategy gives 3.
  if (need_update_ && silent_strategy_)
    return install_succeeded() ? 0 : 1;
  return 3;
}

bool SilenceRunner::DownloadFile(const std::string& url, const std::string& dest_file) {
  UpdaterLog(kLogInfo, "SilenceRunner::DownloadFile dest_file: " + dest_file + "url: " + url);
  return FetchUpdateInfo(this, curl_connection(), fetch_lookup_, url, dest_file,
                         kSilenceFetchTexts);
}

// Updating is on unless the product's configuration holds a real boolean false. A missing or
// unparsable file, a missing key, or a value such as the string "false" or the number 0 all leave
// it on.
bool SilenceRunner::IsAutoUpdateEnabled() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  const std::string path = application->cache_dir() + "/update_config/" +
                           application->product_tn() + "/update_config.json";
  std::string text;
  Json::Value config;
  if (!platform::base::ReadWholeFile(path, &text) ||
      !platform::base::ParseJsonObject(text, &config))
    return true;
  const Json::Value& value = config["auto_update"];
  return value.isBool() ? value.asBool() : true;
}

// The program must run from a folder whose path HasDottedQuad accepts; an empty path is refused as
// well. The status is only set here, and Run sends it before answering 5.
bool SilenceRunner::CheckMutiDirNeedUpdate() {
  const std::string folder = app::MainApplication::GetInstance()->program_folder_;
  if (!folder.empty() && HasDottedQuad(folder))
    return true;
  RunDataReporter::GetInstance()->SetStatus(
      kWorkFail, kPhaseReqUpdate, kCodeNoFileDir,
      "SilenceRunner::CheckMutiDirNeedUpdate not multi dir,path: " + folder, "0");
  return false;
}

// The members are filled only after a successful parse; on failure they keep their earlier values.
// The package_exists flag stored here later lets DownloadPackage return without downloading again.
bool SilenceRunner::ParseUpdateJson() {
  app::UpdateInfoManager* manager = app::MainApplication::GetInstance()->GetUpdateInfoManager();
  const bool parsed = manager->ParseUpdateInfo(update_file_);
  if (parsed) {
    is_force_update_ = manager->force();
    silent_strategy_ = manager->silent();
    target_version_ = manager->version();
    content_ = manager->content();
    run().package_exists = manager->FindDownloadedPackage();
    run().existing_package_dir = manager->package_folder();
  } else {
    UpdaterLog(kLogError,
               "SilenceRunner:ParseUpdateJson() failed, content=" + ReadWholeFile(update_file_));
  }
  UpdaterLog(kLogInfo,
             std::string("SilenceRunner:ParseUpdateJson() result:") + (parsed ? "1" : "0"));
  return parsed;
}

// Flags go out as the texts "true" and "false", not as JSON booleans, so a reader must compare
// strings. Two are fixed: isSilent is written as true, and isManual follows a constant member that
// is true.
std::string SilenceRunner::BuildNoticeText() const {
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  return WritePrettyTextObject({
      {"need_update", flag(need_update_)},
      {"is_force_update", flag(is_force_update_)},
      {"targetVersion", target_version_},
      {"isManual", flag(is_manual_)},
      {"isSilent", flag(true)},
      {"content", content_},
  });
}

bool SilenceRunner::SendUpgradeInfoToMaster() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  const std::string text = BuildNoticeText();
  UpdaterLog(kLogInfo, " SilenceRunner:: SendUpgradeInfoToMaster info: " + text);
  const std::string title = application->window_title_name();
  if (title.empty()) {
    UpdaterLog(kLogInfo,
               "SilenceRunner SendUpgradeInfoToMaster() Get App Window Name failed. error = 0");
  }
  // Looked up again rather than passed in, because the window Run saw may have closed since. An
  // empty title was only logged above and does not stop the search, which then goes by class.
  const std::string entry = FindClientWindow(title);
  // Stays -1 when no window is found, so a missing window and a negative answer from the send
  // share the failure branch below. Zero and above count as taken.
  int result = -1;
  if (!entry.empty()) {
    // The notice carries its exact length; no terminating zero is sent.
    result = platform::os::SendWindowCopyData(
        entry, 0, text, static_cast<int>(GetUpdaterLimits().window_answer_timeout_ms));
  }
  if (result < 0) {
    const char kText[] =
        "SilenceRunner::SendUpgradeInfoToMaster The user should be notified, but there is no "
        "notification";
    UpdaterLog(kLogInfo, kText);
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeSysCallF, kText,
                                              std::to_string(result));
    return false;
  }
  // The history is touched only after the notice was taken, so a failed one leaves no trace of a
  // notification. The cancelled mark set here is the one BeginToUpgrade clears when an upgrade
  // starts.
  if (need_update_) {
    HistoryConfig* history = application->GetHistoryConfig();
    history->SetNotified(true);
    history->Save();
    history->SetLastNotifyTime(HistoryConfig::Today());
    history->Save();
    history->SetCancelled(true);
    history->Save();
  }
  return true;
}

int SilenceRunner::BeginToUpgrade() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  UpdaterLog(kLogInfo, "SilenceRunner::BeginToUpgrade");
  HistoryConfig* history = application->GetHistoryConfig();
  history->SetLastUpgradeTime(HistoryConfig::Today());
  history->Save();
  history->SetCancelled(false);
  history->Save();
  // The folder of the update description becomes the working folder: "/data/up/update.json" gives
  // "/data/up", under which DownloadLoop places its package and unzip folders. DownloadPackage
  // gives up if it is empty.
  run().local_package_dir = std::filesystem::path(update_file_).parent_path().string();
  // Hidden, with the default stage weights.
  CreateProcessWindow(false);
  // Each way of the work ends by closing the hidden window, which ends the
  // loop.
  if (IsInstalledInLocalAppData()) {
    RunWindow(true, [this] {
      UpdateThreadInner(std::string());
      CloseProcessWindow();
    });
  } else {
    RunWindow(true, [this] {
      DownloadPackage();
      CloseProcessWindow();
    });
  }
  // Read after RunWindow has waited for the worker, so the flag is final. DownloadPackage does not
  // set it itself, so a run that merely downloaded is not reported as installed.
  return install_succeeded() ? 0 : -1;
}

// Both the program folder and the install path must contain the local data folder. False sends
// BeginToUpgrade to DownloadPackage, but only_download is set just when the program folder exists
// and lies elsewhere, not when it is missing.
bool SilenceRunner::IsInstalledInLocalAppData() {
  const std::string local = platform::os::GetLocalAppDataFolder();
  platform::os::CreateFolders(local);
  const std::string program = app::MainApplication::GetInstance()->program_folder_;
  if (!IsFolder(program))
    return false;
  // Only the install path is compared with this forward-slash copy; the program folder is compared
  // with the path as the system gave it.
  std::string normalised = local;
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  // The empty test is needed because find with an empty text matches at position 0, which would
  // make any program folder count as local.
  if (local.empty() || program.find(local) == std::string::npos ||
      GetInstallPath().find(normalised) == std::string::npos) {
    run().only_download = true;
    return false;
  }
  return true;
}

void SilenceRunner::DownloadPackage() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  // With an empty base the working folders would become "/package_dir" and "/unzip_dir" at the
  // root of the file system.
  if (run().local_package_dir.empty()) {
    DeleteHistoryFile();
    return;
  }
  run().master_exe_name = application->product_exe();
  run().product_url = application->GetUpdateInfoManager()->product_url();
  // Checked after the name and address are stored, so the run carries both even when the package
  // is already there. No download status is reported on this path.
  if (run().package_exists)
    return;
  UpdaterLog(kLogInfo, "SilenceRunner::DownloadPackage enter");
  const int code = DownloadLoop();
  if (code == 0) {
    reporter->ReportStatus(kWorkSuccess, kPhaseDownload, kCodeSuccess,
                           "download package success, Do not need to install", "");
    return;
  }
  // Only the unzip folder goes; whatever reached the package folder stays.
  DeletePath(run().unzip_dir);
  std::string message = "upgrade download failed";
  // The default covers code 9, a failed download. Code 10 becomes the checksum error and 26 the
  // disk error.
  int report_code = kCodeNetError;
  if (code == 10) {
    message = "upgrade md5 check failed";
    report_code = kCodeMd5Mism;
  } else if (code == 26) {
    message = "upgrade disk space full ";
    report_code = kCodeNoDisk;
  }
  reporter->ReportStatus(kWorkFail, kPhaseDownload, report_code,
                         "SilenceRunner::DownloadPackage err msg:" + message, "");
  DeleteHistoryFile();
}

int SilenceRunner::DownloadLoop() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  app::UpdateInfoManager* manager = application->GetUpdateInfoManager();
  // The answer is acted on only after both folders are set and created, since on 26
  // DownloadPackage deletes run().unzip_dir and needs this run's path there.
  const bool enough = folder_stage().CheckAndFind(&run());
  run().package_dir = run().local_package_dir + "/package_dir";
  run().unzip_dir = run().local_package_dir + "/unzip_dir";
  platform::os::CreateFolders(run().package_dir);
  platform::os::CreateFolders(run().unzip_dir);
  if (!enough) {
    UpdaterLog(kLogError, "SilenceRunner::DownloadPackage disk full, return");
    return 26;
  }
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadLoop download start");
  // Tells the client's start-up that a silent download is running; released
  // on every way out of the loop.
  std::unique_ptr<platform::os::NamedMarker> marker;
  // Hold's result is not checked, so a marker that cannot be had does not stop the download. For a
  // product "abc" the name is "update_downloadabc".
  if (run().silent && !application->product_tn().empty())
    platform::os::NamedMarker::Hold("update_download" + application->product_tn(), &marker);
  // The full package comes first, then the patch, and both are fetched when both exist; the patch
  // is not a fallback. A null entry is skipped, so with neither present the loop answers 0. The
  // first failure ends it, even if the full package had already succeeded.
  struct Kind {
    const PackageInfo* package;
    const char* name;
  } kinds[] = {{manager->full_package(), "full_package"},
               {manager->patch_package(), "upgrade_package"}};
  for (const Kind& kind : kinds) {
    if (!kind.package)
      continue;
    const PackageInfo& package = *kind.package;
    run().download_need_bytes = package.decompress;
    run().install_need_bytes = package.replace;
    // The patch gets its own space check, made after its sizes are stored in the run that
    // CheckAndFind receives. Moving those assignments below would check the previous sizes.
    if (kind.package == manager->patch_package() && !folder_stage().CheckAndFind(&run())) {
      UpdaterLog(kLogError, "SilenceRunner::DownloadPackage disk full, return");
      return 26;
    }
    const std::string tag = std::string("UpgradeCommonRunner::DownloadLoop ");
    const std::string file = run().package_dir + "/" + FileNameOfUrl(package.download_url);
    UpdaterLog(kLogInfo, tag + "start downloading " + kind.name);
    if (!download_stage().DownloadAny(package, file)) {
      UpdaterLog(kLogError, tag + "downloading " + kind.name + " failed, DownloadError");
      return 9;
    }
    std::string file_md5;
    // A mismatch ends the loop with 10 without another try here; both checksums are logged so that
    // a damaged file can be told from a wrong configuration.
    if (!VerifyPackageFile(file, package.md5, &file_md5)) {
      UpdaterLog(kLogError, tag + "downloading " + kind.name + " failed, MD5Error, file_md5=" +
                                file_md5 + " config_md5=" + package.md5);
      return 10;
    }
    UpdaterLog(kLogInfo, tag + "downloading " + kind.name + " success");
  }
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadLoop download done");
  return 0;
}

}  // namespace runner
