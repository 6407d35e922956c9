#include "pc_update_exe/runner/upgrade_common_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/downloader/http_connection_curl.h"
#include "pc_update_exe/downloader/http_connection_win.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/check_runner.h"
#include "pc_update_exe/runner/desktop_entry.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/package_unzip.h"
#include "pc_update_exe/runner/scheduled_task_utils.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/runner/version_tidy.h"
#include "pc_update_exe/ui/process_window_win.h"
#include "pc_update_exe/ui/ui_settings.h"
#include "pc_update_exe/ui/ui_text_format.h"
#include "pc_update_exe/util/daemon_stop_settings.h"
#include "pc_update_exe/util/detached_start.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/base/sleeper.h"
#include "platform/os/fixed_volumes.h"
#include "platform/os/ini_file.h"
#include "platform/os/mount_point.h"
#include "platform/os/named_marker.h"
#include "platform/os/registry_store.h"
#include "platform/os/url_opener.h"

namespace runner {

namespace fs = std::filesystem;

namespace {

constexpr char kUserHive[] = "HKEY_CURRENT_USER";
constexpr char kMachineHive[] = "HKEY_LOCAL_MACHINE";
constexpr char kDefaultVersionFile[] = "default_version.json";
// Registry names and data are read into buffers of this many bytes.
constexpr size_t kRegBuffer = 260;

std::string Flag(bool value) {
  return value ? "1" : "0";
}

// The product page in the user's browser: only a web address, never through
// a shell.
void OpenProductPage(const std::string& url) {
  int result = platform::os::StartUrlOpener(url);
  if (result == EINVAL)
    UpdaterLog(kLogError, "UpgradeCommonRunner::OnDownLoad product url refused: " + url);
  else
    UpdaterLog(kLogInfo,
               "UpgradeCommonRunner::OnDownLoad open result = " + std::to_string(result));
}

bool IsRealFolder(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What a package may unpack to: the megabytes its record declares, a quarter
// more and 16 MB, so that a package of zeros cannot fill the disk.
uint64_t UnzipLimitBytes(int64_t declared_megabytes) {
  const uint64_t declared = declared_megabytes > 0 ? static_cast<uint64_t>(declared_megabytes) : 0;
  // Beyond any disk: the record's number is not trusted to fit a shift.
  const uint64_t megabytes = std::min<uint64_t>(declared + declared / 4 + 16, uint64_t{1} << 40);
  return megabytes << 20;
}

}  // namespace

UpgradeCommonRunner::UpgradeCommonRunner()
    : real_sleeper_(new platform::base::RealSleeper()),
      sleeper_(real_sleeper_.get()),
      lookup_(downloader::DefaultAddressLookup()),
      win_connection_(new downloader::HttpConnectionWin()),
      curl_connection_(new downloader::HttpConnectionCurl()) {
  win_connection_->set_abort_flag(&cancel_);
  curl_connection_->set_abort_flag(&cancel_);
}

UpgradeCommonRunner::~UpgradeCommonRunner() {
  CancelAndJoin();
}

void UpgradeCommonRunner::StartUpgradeThread() {
  StartWorker([this] { UpdateThreadInner(std::string()); });
}

void UpgradeCommonRunner::StartWorker(std::function<void()> work) {
  if (worker_active_.exchange(true))
    return;
  // The worker before has ended (it cleared the flag): join it first.
  if (worker_.joinable())
    worker_.join();
  cancel_.store(false);
  {
    std::lock_guard<std::mutex> lock(retry_mutex_);
    failed_page_shown_ = false;
    retry_queued_ = false;
  }
  worker_ = std::thread([this, work = std::move(work)] {
    work();
    while (TakeQueuedRetry()) {
      PrepareRetryRun();
      UpdateThreadInner(std::string());
    }
  });
}

bool UpgradeCommonRunner::TakeQueuedRetry() {
  if (worker_end_hook_)
    worker_end_hook_();
  std::lock_guard<std::mutex> lock(retry_mutex_);
  // A cancel (the window closed, the runner ends) drops a queued retry.
  const bool retry = retry_queued_ && !cancelled();
  retry_queued_ = false;
  failed_page_shown_ = false;
  if (!retry)
    worker_active_.store(false);
  return retry;
}

void UpgradeCommonRunner::ForgetFailedPage() {
  std::lock_guard<std::mutex> lock(retry_mutex_);
  failed_page_shown_ = false;
  retry_queued_ = false;
}

void UpgradeCommonRunner::JoinWorker() {
  if (worker_.joinable())
    worker_.join();
}

void UpgradeCommonRunner::CancelAndJoin() {
  Cancel();
  if (worker_.joinable())
    worker_.join();
}

void UpgradeCommonRunner::UpdateThreadInner(const std::string&) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::UpdateThreadInner start");
  reporter->SetWorkFlow(kFlowUpdate);
  if (local_package_dir_.empty()) {
    DeleteHistoryFile();
    CloseProcessWindow();
    const char kText[] = "UpgradeCommonRunner::UpdateThreadInner local_package_dir_ empty";
    UpdaterLog(kLogInfo, kText);
    reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeNoFileDir, kText, "");
    return;
  }
  if (!install_succeeded_) {
    // The version names the new folder and config.ini's "ver": nothing is
    // written for one that is not four dot-joined numbers.
    if (!IsDottedQuadName(TargetVersion())) {
      reporter->SetStatus(
          kWorkFail, kPhaseInstall, kCodeIllegJson,
          "UpgradeCommonRunner::UpdateThreadInner bad target version: " + TargetVersion(), "");
    } else {
      install_succeeded_ = PatchMethodUpdate();
      if (!install_succeeded_ && !cancelled()) {
        UpdaterLog(kLogInfo,
                   "UpgradeCommonRunner::UpdateThreadInner patch update failed, retry use full "
                   "update");
        // A retried run keeps retried_with_full_, so its patch attempt may
        // show the failed page before the full attempt: the run goes on, and
        // a retry clicked there is dropped as during any other step.
        ForgetFailedPage();
        retried_with_full_ = true;
        install_succeeded_ = FullMethodUpdate();
      }
    }
    if (install_succeeded_) {
      // Without the new config.ini the launcher still starts the old version:
      // the run has failed.
      install_succeeded_ = ModifySystemInfo();
      OnStageProgress(kStageResInit, 100);
    }
  }
  if (silent_) {
    if (install_succeeded_ && window_ != nullptr && window_->IsWindowShown())
      StartDestMaster();
    if (install_succeeded_)
      UpdaterLog(kLogInfo, "Silent Upgrade success");
    CloseProcessWindow();
  } else if (window_ != nullptr && install_succeeded_) {
    Wait(500);
    window_->ShowDonePage();
    UpdaterLog(kLogInfo, "Upgrade success, switch UI");
  } else if (window_ != nullptr && !install_succeeded_ && !cancelled() &&
             window_->IsProgressPage()) {
    // A failure no attempt showed (a version that names no folder, a patch
    // that failed with no full package to follow, an unwritten config.ini)
    // would leave the window on its progress page for good.
    ShowFailedPage(ui::UISettings::GetText("kUpgradeFail"));
  }
  if (install_succeeded_)
    reporter->SetStatus(kWorkWip, kPhaseInstall, kCodeSuccess, "install package success", "");
  else
    reporter->SetStatus(kWorkWip, kPhaseInstall, reporter->first_error_code(),
                        "install package failed", "");
  reporter->Report();
}

bool UpgradeCommonRunner::PatchMethodUpdate() {
  return MethodUpdate(true);
}

bool UpgradeCommonRunner::FullMethodUpdate() {
  return MethodUpdate(false);
}

bool UpgradeCommonRunner::MethodUpdate(bool patch) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  if (patch)
    UpdaterLog(kLogInfo, "UpgradeCommonRunner::PatchMethodUpdate patch update start");
  update_mode_ = patch ? 1 : 0;
  reporter->SetUpdateMethod(patch ? "diff" : "full");
  app::UpdateInfoManager* manager = app::MainApplication::GetInstance()->GetUpdateInfoManager();
  const PackageInfo* record = patch ? manager->patch_package() : manager->full_package();
  if (!record) {
    if (patch)
      UpdaterLog(kLogInfo, "UpgradeCommonRunner::PatchMethodUpdate no patch config");
    return false;
  }
  PackageInfo package = *record;
  if (!PrepareAttempt(package)) {
    AttemptDiskFull(patch);
    return false;
  }
  CreateUpdatePackageDir();
  if (!CheckPackageFolders()) {
    AttemptFailed(true);
    reporter->Report();
    return false;
  }
  int result = DownloadUpdatePackage(&package);
  if (result != 0) {
    DeletePath(unzip_dir_);
    AttemptFailed(result == 9 || result == 10);
    if (result == 9)
      reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeNetError, "upgrade download failed", "");
    if (patch)
      UpdaterLog(kLogError, "UpgradeCommonRunner::PatchMethodUpdate download failed");
    reporter->Report();
    return false;
  }
  // From the end of the download the swap, the fill and the undo run to
  // their end: the user cannot close the window meanwhile.
  if (window_ != nullptr)
    window_->SetCloseDisabled(true);
  if (!ReplaceMasterFile(true)) {
    DeletePath(unzip_dir_);
    DeleteHistoryFile();
    CloseProcessWindow();
    reporter->Report();
    return false;
  }
  // From here the swap, the fill and the undo run to their end.
  std::string reason;
  bool filled = patch ? DoMergePatchFile(package, &reason) : DoReplaceFile(package, &reason);
  ReplaceMasterFile(false);
  if (filled)
    return true;
  if (window_ != nullptr)
    window_->SetCloseDisabled(false);
  DeletePath(unzip_dir_);
  AttemptFailed(false);
  reporter->Report();
  return false;
}

void UpgradeCommonRunner::AttemptFailed(bool download_failure) {
  if (silent_) {
    // A silent run the user saw (the client's "activate" shows it) gives the
    // user the old client back.
    if (window_ != nullptr && window_->IsWindowShown())
      StartCurrentMaster();
    DeleteHistoryFile();
    CloseProcessWindow();
  } else if (window_ != nullptr && retried_with_full_) {
    ShowFailedPage(
        ui::UISettings::GetText(download_failure ? "kUpgradeDownloadFail" : "kUpgradeFail"));
  }
}

void UpgradeCommonRunner::AttemptDiskFull(bool patch) {
  if (silent_) {
    DeleteHistoryFile();
    CloseProcessWindow();
  } else if (window_ != nullptr && retried_with_full_) {
    Wait(500);
    const std::string disk = platform::os::MountPointOfPath(install_disk_path_);
    ShowFailedPage(ui::FormatUiText(ui::UISettings::GetText("kUpgradeDiskFullError"), {disk}));
  }
  const std::string text = patch ? "UpgradeCommonRunner::PatchMethodUpdate disk full, return"
                                 : "UpgradeCommonRunner::UpdateThreadInner disk full, return";
  UpdaterLog(kLogError, text);
  RunDataReporter::GetInstance()->ReportStatus(kWorkFail, kPhaseDownload, kCodeNoDisk, text, "");
}

ui::ProcessWindow* UpgradeCommonRunner::CreateProcessWindow(bool weigh) {
  app::UpdateInfoManager* manager = app::MainApplication::GetInstance()->GetUpdateInfoManager();
  owned_window_ = std::make_unique<ui::ProcessWindowWin>();
  window_ = owned_window_.get();
  if (!weigh)
    return window_;
  const bool full = manager->full_found();
  const bool patch = manager->patch_found();
  const int mode = full && patch ? 3 : full ? 2 : patch ? 1 : 0;
  const bool single = manager->full_package() == nullptr || manager->patch_package() == nullptr;
  owned_window_->SetStageWeights(mode, single);
  return window_;
}

void UpgradeCommonRunner::RunWindow(bool silent, std::function<void()> work) {
  StartWorker(std::move(work));
  window_->CreateAndRun(this, silent);
  CancelAndJoin();
}

void UpgradeCommonRunner::CloseProcessWindow() {
  if (window_ != nullptr)
    window_->CloseWindow();
}

void UpgradeCommonRunner::HideProcessWindow() {
  if (window_ != nullptr)
    window_->HideWindow();
}

void UpgradeCommonRunner::ShowFailedPage(const std::string& text) {
  if (window_ == nullptr)
    return;
  {
    std::lock_guard<std::mutex> lock(retry_mutex_);
    failed_page_shown_ = true;
  }
  window_->ShowFailedPage(text);
}

void UpgradeCommonRunner::OnStartClient() {
  HideProcessWindow();
  StartDestMaster();
  CloseProcessWindow();
}

void UpgradeCommonRunner::OnRetry() {
  {
    std::lock_guard<std::mutex> lock(retry_mutex_);
    if (worker_active_.load()) {
      // The failed page is up while the worker still sends its last record:
      // dropping this retry would leave the progress page with nothing
      // running, so the worker takes it up when it is done.
      if (failed_page_shown_)
        retry_queued_ = true;
      return;
    }
  }
  PrepareRetryRun();
  StartUpgradeThread();
}

void UpgradeCommonRunner::PrepareRetryRun() {
  RunDataReporter::GetInstance()->SetRetry("yes");
  const std::string update_file = app::MainApplication::GetInstance()->update_info_file_;
  size_t slash = update_file.rfind('/');
  local_package_dir_ = slash == std::string::npos ? std::string() : update_file.substr(0, slash);
}

void UpgradeCommonRunner::OnDownLoad() {
  HideProcessWindow();
  RunDataReporter::GetInstance()->ReportStatus(kWorkWip, kPhaseDownload, kCodeWip,
                                               " UpgradeCommonRunner::OnDownLoad", "");
  OpenProductPage(product_url_);
  DeleteHistoryFile();
  CloseProcessWindow();
}

void UpgradeCommonRunner::OnClose() {
  HideProcessWindow();
  if (window_ != nullptr && window_->IsProgressPage()) {
    RunDataReporter::GetInstance()->ReportStatus(kWorkWip, kPhaseDownload, kCodeUCancel,
                                                 "UpgradeCommonRunner::OnClose user click close",
                                                 "");
  }
  if (!install_succeeded_)
    DeleteHistoryFile();
  CloseProcessWindow();
}

void UpgradeCommonRunner::set_sleeper_for_testing(platform::base::Sleeper* sleeper) {
  sleeper_ = sleeper ? sleeper : real_sleeper_.get();
}

void UpgradeCommonRunner::Cancel() {
  cancel_.store(true);
}

void UpgradeCommonRunner::OnDownloadProgress(int percent) {
  OnStageProgress(update_mode_ == 1 ? kStagePatchDownload : kStageFullDownload, percent);
}

int UpgradeCommonRunner::DownloadUpdatePackage(PackageInfo* package) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  int result = DownloadPackageFile(*package);
  if (result != 0)
    return result;
  const int unzip_stage = update_mode_ == 1 ? kStagePatchUnzip : kStageFullUnzip;
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadUpdatePackage unzip start");
  OnStageProgress(unzip_stage, 0);
  const std::string url = package->download_url;
  const size_t slash = url.rfind('/');
  const std::string file =
      package_dir_ + "/" + (slash == std::string::npos ? url : url.substr(slash + 1));
  DeletePath(unzip_dir_);
  unzip_limit_bytes_ = UnzipLimitBytes(package->decompress);
  if (!Unzip(file, unzip_dir_)) {
    DeletePath(file);
    reporter->Report();
    return 8;
  }
  OnStageProgress(unzip_stage, 100);
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadUpdatePackage unzip done");
  const std::string info =
      local_package_dir_ + "/unzip_dir/" +
      (package->kind == PackageInfo::kFull ? "package_info_v3.json" : "package_info.json");
  if (!app::MainApplication::GetInstance()->GetUpdateInfoManager()->DoParsePackageInfoFile(
          info, package)) {
    UpdaterLog(kLogError,
               "UpgradeCommonRunner::DownloadUpdatePackage  DoParsePackageInfoFile failed");
    reporter->Report();
    return 3;
  }
  return 0;
}

bool UpgradeCommonRunner::Unzip(const std::string& zip, const std::string& folder) {
  UpdaterLog(kLogInfo, "UpgradeCommonRunner unzip start,zip file: " + zip + " dest dir: " + folder);
  if (zip.empty())
    return false;
  std::error_code error;
  // Only the updater's user may plant anything where the package unpacks,
  // whatever the process's umask.
  if (!IsRealFolder(folder)) {
    fs::create_directories(fs::path(folder).parent_path(), error);
    if (error || mkdir(folder.c_str(), 0700) != 0)
      UpdaterLog(kLogInfo, "UpgradeCommonRunner unzip create dir failed: " +
                               std::to_string(error ? error.value() : errno));
  }
  const int unzip_stage = update_mode_ == 1 ? kStagePatchUnzip : kStageFullUnzip;
  int system_error = 0;
  int result = UnzipPackage(
      zip, folder,
      [&](float fraction, const std::string& message) {
        if (!message.empty())
          UpdaterLog(kLogInfo, "UpgradeCommonRunner unzip error msg: " + message);
        OnStageProgress(unzip_stage, static_cast<int>(fraction * 100));
      },
      unzip_limit_bytes_, &system_error);
  if (result < 0) {
    RunDataReporter::GetInstance()->SetStatus(
        kWorkFail, kPhaseInstall, kCodeUnzipF,
        "UpgradeCommonRunner::Unzip unzip failed. zip_full_file:" + zip + "dest_dir:" + folder,
        std::to_string(system_error));
  }
  return result > 0;
}

int UpgradeCommonRunner::DownloadPackageFile(const PackageInfo& package) {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  const std::string url = package.download_url;
  size_t slash = url.rfind('/');
  const std::string file =
      package_dir_ + "/" + (slash == std::string::npos ? url : url.substr(slash + 1));
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadUpdatePackage download start");
  // Held on every way out of this step and released with it; the client's
  // start-up reads it to tell a background download from an open updater.
  std::unique_ptr<platform::os::NamedMarker> marker;
  if (silent_)
    platform::os::NamedMarker::Hold("update_download" + application->product_tn_, &marker);
  app::UpdateInfoManager* manager = application->GetUpdateInfoManager();
  const bool complete =
      package.kind == PackageInfo::kFull ? manager->full_found() : manager->patch_found();
  if (!complete) {
    bool downloaded = DownloadInner(url, file);
    for (size_t i = 0; !downloaded && !cancelled() && i < package.backup_download_urls.size(); ++i)
      downloaded = DownloadInner(package.backup_download_urls[i], file);
    if (!downloaded) {
      UpdaterLog(kLogError,
                 "UpgradeCommonRunner::DownloadUpdatePackage downloading update package failed, "
                 "DownloadError");
      return 9;
    }
    const std::string file_md5 = CalcFileMd5(file);
    if (file_md5 != package_md5_) {
      unlink(file.c_str());
      UpdaterLog(kLogError,
                 "UpgradeCommonRunner::DownloadUpdatePackage downloading full_package failed, "
                 "MD5Error, file_md5=" +
                     file_md5 + " config_md5=" + package_md5_);
      // Recorded, so that the report that follows does not carry the last
      // download record (a success) for a failed attempt.
      reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeMd5Mism, "upgrade md5 check failed", "");
      return 10;
    }
  }
  UpdaterLog(kLogInfo,
             "UpgradeCommonRunner::DownloadUpdatePackage downloading full_package success");
  marker.reset();
  reporter->ReportStatus(kWorkWip, kPhaseInstall, kCodeWip, "download package success", "");
  return 0;
}

bool UpgradeCommonRunner::DownloadInner(const std::string& url, const std::string& dest_file) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  const std::string started =
      "UpgradeCommonRunner::DownloadInner download_url=" + url + " dest_file=" + dest_file;
  UpdaterLog(kLogInfo, started);
  reporter->ReportStatus(kWorkWip, kPhaseDownload, kCodeWip, "download package start", "");
  // No attempt can succeed: nothing is retried.
  if (downloader::RefusePlainHttp(url, kPhaseDownload)) {
    reporter->Report();
    return false;
  }
  const std::string host = HostOfUrl(url);
  std::string history;
  bool downloaded = false;
  const std::function<bool()> cancelled = [this] { return cancel_.load(); };
  for (int attempt = 1; attempt <= 6 && !cancelled();) {
    const std::string ip = host.empty() || !lookup_ ? std::string() : lookup_(host);
    int code = 0;
    if (attempt % 2 == 1) {
      downloaded = win_connection_->StartDownload(url, dest_file, this, "");
      code = win_connection_->GetErrorCode();
    } else if (!ip.empty()) {
      downloaded =
          curl_connection_->StartDownload(ReplaceHostByIp(url, host, ip), dest_file, this, host);
      code = curl_connection_->GetErrorCode();
      UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadInner curl requestip: " + ip +
                               " result: " + Flag(downloaded));
    } else {
      downloaded = curl_connection_->StartDownload(url, dest_file, this, "");
      code = curl_connection_->GetErrorCode();
      UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadInner curl requestdomin, result: " +
                               Flag(downloaded));
    }
    if (downloaded)
      break;
    history += std::to_string(attempt) + "," + std::to_string(code) + ";";
    ++attempt;
    sleeper_->Sleep((attempt + 1) * 1000, cancelled);
    UpdaterLog(kLogInfo,
               "UpgradeCommonRunner::DownloadInner retry count:" + std::to_string(attempt) +
                   " sleep_time:" + std::to_string(attempt + 1));
  }
  // A download that succeeded after failed attempts is a success: a failure
  // record would become the run's first error and misname a later fault.
  if (downloaded)
    reporter->SetStatus(kWorkWip, kPhaseDownload, kCodeSuccess, history.empty() ? started : history,
                        "");
  else
    reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeNetError, history, "");
  reporter->Report();
  return downloaded;
}

void UpgradeCommonRunner::OnStageProgress(int stage, int value) {
  if (window_ == nullptr)
    return;
  const std::string text = ui::UISettings::GetText("kProgressTip");
  switch (stage) {
    case kStagePatchDownload: window_->UploadInfo4PatchDownload(text, value); break;
    case kStagePatchUnzip: window_->UploadInfo4PatchUnzip(text, value); break;
    case kStagePatchMerge: window_->UploadInfo4PatchMerge(text, value); break;
    case kStageFullDownload: window_->UploadInfo4FullDownload(text, value); break;
    case kStageFullUnzip: window_->UploadInfo4FullUnzip(text, value); break;
    case kStageFullReplace: window_->UploadInfo4FullReplace(text, value); break;
    case kStageResInit: window_->UploadInfo4ResInit(text, value); break;
    default: break;
  }
}

bool UpgradeCommonRunner::AskDiskFullContinue(const std::string& system_disk,
                                              int64_t free_megabytes) {
  return window_ != nullptr && window_->ShowDiskFullDialog(system_disk, free_megabytes);
}

bool UpgradeCommonRunner::PrepareAttempt(const PackageInfo& package) {
  app::MainApplication* application = app::MainApplication::GetInstance();
  product_url_ = application->GetUpdateInfoManager()->product_url();
  master_exe_name_ = application->product_exe_;
  package_url_ = package.download_url;
  package_md5_ = package.md5;
  download_need_bytes_ = static_cast<int32_t>(package.decompress);
  install_need_bytes_ = static_cast<int32_t>(package.replace);
  install_disk_path_ = local_package_dir_;
  bool enough = CheckAndFindPackageDir();
  package_dir_ = local_package_dir_ + "/package_dir";
  unzip_dir_ = local_package_dir_ + "/unzip_dir";
  return enough;
}

bool UpgradeCommonRunner::CheckAndFindPackageDir() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  const std::string self = application->GetExePath();
  const int64_t free_install = GetDiskFreeSpaceSize(self);
  if (!only_download_) {
    UpdaterLog(kLogInfo, "CheckAndFindPackageDir silence_only_download");
    if (static_cast<int32_t>(free_install) < install_need_bytes_) {
      ReportInstallDiskSpaceError(free_install);
      reporter->Report();
      install_disk_path_ = self;
      return false;
    }
  }
  if (package_exists_) {
    local_package_dir_ = existing_package_dir_;
    UpdaterLog(kLogInfo, "package exist,path: " + existing_package_dir_);
    return true;
  }
  const int64_t free_download = GetDiskFreeSpaceSize(local_package_dir_);
  if (free_download >= download_need_bytes_) {
    UpdaterLog(kLogInfo, "system disk enough to download");
    return true;
  }
  UpdaterLog(kLogInfo, "package_disk_free_size =  " + std::to_string(free_download) +
                           "download_need_bytes_ = " + std::to_string(download_need_bytes_));
  std::string alternative;
  if (!existing_package_dir_.empty() &&
      GetDiskFreeSpaceSize(existing_package_dir_) >= download_need_bytes_)
    alternative = existing_package_dir_;
  else
    alternative = FindFreeDiskPackageDir();
  const std::string tag = "runner::UpgradeCommonRunner::CheckAndFindPackageDir";
  if (alternative.empty()) {
    std::string text = tag + " disk no enough space to download, path " + alternative;
    UpdaterLog(kLogWarn, text);
    reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeNoDisk, text, "");
    return false;
  }
  if (silent_) {
    local_package_dir_ = alternative;
    UpdaterLog(kLogWarn, "silence upgrade change download dir,path: " + alternative);
    return true;
  }
  Wait(500);
  if (AskDiskFullContinue("/", free_download)) {
    local_package_dir_ = alternative;
    UpdaterLog(kLogWarn, "disk full dialog click continue");
    return true;
  }
  std::string text = tag + " disk full dialog click cancel ";
  UpdaterLog(kLogWarn, text);
  reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeNoDisk, text, std::to_string(errno));
  return false;
}

std::string UpgradeCommonRunner::FindFreeDiskPackageDir() {
  const std::string system_volume = "/";
  bool system_has_room = false;
  std::string kept;
  uint64_t kept_free = 0;
  std::vector<std::string> volumes = {system_volume};
  for (const std::string& volume : platform::os::ListFixedVolumes()) {
    if (volume != system_volume)
      volumes.push_back(volume);
  }
  for (const std::string& volume : volumes) {
    platform::os::FreeSpace space;
    if (platform::os::GetFreeSpace(volume, &space) != 0)
      continue;
    const uint64_t free = space.total_free >> 20;
    if (free <= static_cast<uint64_t>(std::max<int32_t>(download_need_bytes_, 0)))
      continue;
    if (volume == system_volume) {
      system_has_room = true;
      continue;
    }
    // Only a volume whose root the user may write to can take the folder,
    // and only a folder of the user's own that no one else may write to: its
    // owner could change the package between its check and its install.
    const std::string folder = volume + (volume.back() == '/' ? "" : "/") + "saasstudentupdatetmp";
    struct stat info;
    const bool present = lstat(folder.c_str(), &info) == 0;
    if (!present && access(volume.c_str(), W_OK | X_OK) != 0)
      continue;
    // A root where others may rename entries (its owner, or anyone who may
    // write to it when it is not sticky) lets them put their own folder in
    // place of the user's.
    std::string why;
    if (!IsGuardedParentFolder(volume, &why)) {
      UpdaterLog(kLogWarn, "FindFreeDiskPackageDir refused the root of " + volume + ": " + why);
      continue;
    }
    if (present && !IsPrivateFolder(folder, &why)) {
      UpdaterLog(kLogWarn, "FindFreeDiskPackageDir refused " + folder + ": " + why);
      continue;
    }
    if (kept.empty() || free > kept_free) {
      kept = folder;
      kept_free = free;
    }
  }
  if (!kept.empty()) {
    if (!IsRealFolder(kept) && mkdir(kept.c_str(), 0700) != 0)
      return std::string();
    return IsPrivateFolder(kept, nullptr) ? kept : std::string();
  }
  if (system_has_room) {
    std::error_code error;
    if (!IsRealFolder(local_package_dir_) &&
        (!fs::create_directories(local_package_dir_, error) || error))
      return std::string();
    return local_package_dir_;
  }
  return std::string();
}

int64_t UpgradeCommonRunner::GetDiskFreeSpaceSize(const std::string& path) {
  if (path.empty())
    return 0;
  platform::os::FreeSpace space;
  if (platform::os::GetFreeSpace(path, &space) != 0) {
    UpdaterLog(kLogWarn, "GetDiskFreeSpaceSize path: " + path);
    space.available_to_caller = 0;
  }
  const int64_t megabytes = static_cast<int64_t>(space.available_to_caller >> 20);
  UpdaterLog(kLogInfo,
             "GetDiskFreeSpaceSize path: " + path + " freesize: " + std::to_string(megabytes));
  return megabytes;
}

bool UpgradeCommonRunner::ReportInstallDiskSpaceError(int64_t free_megabytes) {
  std::string text =
      "install disk space error,remain size: " + std::to_string(free_megabytes) + "M";
  UpdaterLog(kLogWarn, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseDownload, kCodeNoDisk, text, "");
  return true;
}

bool UpgradeCommonRunner::CheckPackageFolders() {
  for (const std::string* folder : {&local_package_dir_, &package_dir_, &unzip_dir_}) {
    std::string why;
    if (IsPrivateFolder(*folder, &why))
      continue;
    const std::string text =
        "UpgradeCommonRunner::CheckPackageFolders refused " + *folder + ": " + why;
    UpdaterLog(kLogError, text);
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseDownload, kCodeNoFileDir, text, "");
    return false;
  }
  return true;
}

bool UpgradeCommonRunner::CreateUpdatePackageDir() {
  const std::pair<const char*, const std::string*> folders[] = {
      {"CreateUpdatePackageDir create download_dir: ", &package_dir_},
      {"CreateUpdatePackageDir create unzip_dir: ", &unzip_dir_},
  };
  for (const auto& folder : folders) {
    struct stat info;
    if (stat(folder.second->c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      continue;
    std::error_code error;
    fs::create_directories(fs::path(*folder.second).parent_path(), error);
    // Only the updater's user may change what is downloaded and unpacked.
    bool created = !error && mkdir(folder.second->c_str(), 0700) == 0;
    UpdaterLog(kLogInfo, folder.first + *folder.second + " res: " + Flag(created));
  }
  return true;
}

void UpgradeCommonRunner::Wait(int64_t ms) {
  if (wait_)
    wait_(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string UpgradeCommonRunner::TargetVersion() const {
  return app::MainApplication::GetInstance()->GetUpdateInfoManager()->version();
}

std::string UpgradeCommonRunner::DestVersionDir() const {
  return GetDestVersionDir(TargetVersion());
}

std::string UpgradeCommonRunner::ExtensionsCacheDir() const {
  app::MainApplication* application = app::MainApplication::GetInstance();
  return application->cache_dir_ + "/extensions/" + application->product_tn_;
}

std::string UpgradeCommonRunner::LocalPagesCacheDir() const {
  app::MainApplication* application = app::MainApplication::GetInstance();
  return application->cache_dir_ + "/localpages/" + application->product_tn_;
}

bool UpgradeCommonRunner::ReplaceMasterFile(bool enable) {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  const std::string exe = master_exe_name_.empty() ? application->product_exe_ : master_exe_name_;
  const std::string master = application->program_folder_ + "/" + exe;
  const std::string old = master + ".old";
  auto fail = [&](int code, const std::string& text) {
    UpdaterLog(kLogError, text);
    reporter->SetStatus(kWorkFail, kPhaseInstall, code, text, std::to_string(errno));
    return false;
  };
  struct stat info;
  if (!enable) {
    UpdaterLog(kLogInfo, "UpgradeCommonRunner::ReplaceMasterFile disable");
    if (lstat(old.c_str(), &info) == 0) {
      UpdaterLog(kLogInfo, "ReplaceMasterFile:" + master);
      RunInstallStepHook("swap-undo");
      // One rename replaces the stand-in; the client is never absent. If it
      // fails, the next start of the updater repairs it. Two names of one
      // file (the swap never went in) lose the extra one.
      struct stat master_info;
      const bool same_file = lstat(master.c_str(), &master_info) == 0 &&
                             master_info.st_dev == info.st_dev && master_info.st_ino == info.st_ino;
      if (same_file ? unlink(old.c_str()) != 0 : rename(old.c_str(), master.c_str()) != 0)
        return fail(kCodeRepfileF,
                    "ReplaceMasterFile disable failed: " + master + " " + strerror(errno));
    }
    UpdaterLog(kLogInfo, "ReplaceMasterFile disable success");
    return true;
  }
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::ReplaceMasterFile enable");
  if (exe.empty() || lstat(master.c_str(), &info) != 0)
    return fail(kCodeNoFileDir, "master  path  no exists! path:" + master);
  // An earlier swap that was never undone holds the real client there.
  if (lstat(old.c_str(), &info) == 0)
    return fail(kCodeRepfileF, "ReplaceMasterFile enable refused, exists: " + old);
  // The client's path always names a program that starts: the stand-in is
  // complete before it goes in, the client keeps a second name before it is
  // replaced, and one rename swaps them. A kill between the steps leaves at
  // most a staged copy, which the next run removes.
  std::string staged = master + ".XXXXXX";
  int fd = mkostemp(&staged[0], O_CLOEXEC);
  if (fd < 0)
    return fail(kCodeRepfileF, "ReplaceMasterFile copy of the updater failed: " + master);
  close(fd);
  std::error_code error;
  if (!fs::copy_file(application->GetExePath(), staged, fs::copy_options::overwrite_existing,
                     error) ||
      error || chmod(staged.c_str(), 0755) != 0) {
    int copy_error = error ? error.value() : errno;
    unlink(staged.c_str());
    errno = copy_error;
    return fail(kCodeRepfileF, "ReplaceMasterFile copy of the updater failed: " + master);
  }
  RunInstallStepHook("swap-staged");
  // A second name for the client; where links are not possible, a whole copy
  // under that name.
  if (link(master.c_str(), old.c_str()) != 0) {
    int copied = CopyCheckedFile(master, old, std::string(), 0, nullptr);
    if (copied != 0) {
      unlink(staged.c_str());
      errno = copied > 0 ? copied : EIO;
      return fail(kCodeRepfileF,
                  "ReplaceMasterFile rename failed: " + master + " " + strerror(errno));
    }
  }
  RunInstallStepHook("swap-old-kept");
  if (rename(staged.c_str(), master.c_str()) != 0) {
    int rename_error = errno;
    unlink(staged.c_str());
    unlink(old.c_str());
    errno = rename_error;
    return fail(kCodeRepfileF, "ReplaceMasterFile copy of the updater failed: " + master);
  }
  RunInstallStepHook("swap-enabled");
  UpdaterLog(kLogInfo, "ReplaceMasterFile enable success");
  return true;
}

int UpgradeCommonRunner::StageRootFile(const std::string& source,
                                        const std::string& target,
                                        const std::string& expected_md5,
                                        std::string* md5) {
  // The staged copy is the file that goes in: its MD5 is checked on its own
  // bytes. The launcher is a program; config.ini is not.
  std::string staged = target + ".XXXXXX";
  int fd = mkostemp(&staged[0], O_CLOEXEC);
  if (fd < 0)
    return errno;
  close(fd);
  const mode_t mode = target.size() >= 10 && target.compare(target.size() - 10, 10, "config.ini") == 0
                          ? 0644
                          : 0755;
  int result = CopyCheckedFile(source, staged, expected_md5, mode, md5);
  if (result != 0) {
    unlink(staged.c_str());
    return result;
  }
  staged_root_files_.emplace_back(staged, target);
  return 0;
}

bool UpgradeCommonRunner::ApplyStagedRootFiles() {
  bool ok = true;
  for (const auto& file : staged_root_files_) {
    if (rename(file.first.c_str(), file.second.c_str()) != 0) {
      std::string text =
          "ApplyStagedRootFiles rename failed: " + file.second + " " + strerror(errno);
      UpdaterLog(kLogError, text);
      RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text, "");
      unlink(file.first.c_str());
      ok = false;
    }
  }
  staged_root_files_.clear();
  return ok;
}

void UpgradeCommonRunner::DiscardStagedRootFiles() {
  for (const auto& file : staged_root_files_)
    unlink(file.first.c_str());
  staged_root_files_.clear();
}

void UpgradeCommonRunner::DiscardStagedRootFile(const std::string& target) {
  for (auto it = staged_root_files_.begin(); it != staged_root_files_.end(); ++it) {
    if (it->second == target) {
      unlink(it->first.c_str());
      staged_root_files_.erase(it);
      return;
    }
  }
}

bool UpgradeCommonRunner::CheckVersionPrograms(const PackageInfo& package,
                                               const std::string& dest) {
  // A program that cannot run is found now, while the old version is still
  // the one the launcher starts, not by the user afterwards.
  std::vector<std::string> programs;
  for (const PackageFileItem& item : package.file_group) {
    if (item.name == "launcher" || item.name == "config.ini")
      continue;
    const std::string path = dest + "/" + item.name;
    if (item.name == master_exe_name_ || item.name == "Prandel" || IsProgramFile(path))
      programs.push_back(path);
  }
  for (const auto& file : staged_root_files_) {
    if (fs::path(file.second).filename() == "launcher")
      programs.push_back(file.first);
  }
  for (const std::string& program : programs) {
    if (IsRunnableFile(program))
      continue;
    const std::string text = "UpgradeCommonRunner::CheckVersionPrograms cannot run: " + program;
    UpdaterLog(kLogError, text);
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text, "");
    return false;
  }
  return true;
}

bool UpgradeCommonRunner::FillVersionFolder(bool patch,
                                            const PackageInfo& package,
                                            std::string* reason) {
  const std::string function =
      patch ? "UpgradeCommonRunner::DoMergePatchFile" : "UpgradeCommonRunner::DoReplaceFile";
  UpdaterLog(kLogInfo, function + " start");
  const std::string dest = DestVersionDir();
  if (!IsRealFolder(unzip_dir_)) {
    *reason = "replace dir exception";
    UpdaterLog(kLogError, function + " failed, reason: " + *reason);
    RunDataReporter::GetInstance()->SetStatus(
        kWorkFail, kPhaseInstall, kCodeNoFileDir,
        function + " failed, replace dir no exists. path:" + local_package_dir_, "");
    return false;
  }
  if (IsRealFolder(dest)) {
    UpdaterLog(kLogInfo, function + " destdir is existed, dir:" + dest);
  } else {
    std::error_code error;
    fs::create_directories(dest, error);
    UpdaterLog(kLogInfo, function + " destdir is not exist create it, dir:" + dest);
  }
  // A killed install leaves the copies it staged beside the files of the
  // version; they go before the folder is filled again.
  std::map<std::string, std::vector<std::string>> staged_names;
  for (const PackageFileItem& item : package.file_group) {
    const fs::path path = fs::path(dest) / item.name;
    staged_names[path.parent_path().string()].push_back(path.filename().string());
  }
  for (const auto& folder : staged_names) {
    for (const std::string& removed : RemoveStagedLeftovers(folder.first, folder.second))
      UpdaterLog(kLogInfo, function + " removed staged leftover " + removed);
  }
  int counter = 1;
  DiscardStagedRootFiles();
  bool ok = patch ? DoMergePatchFileInner(package, dest, &counter)
                  : DoDeliverFileInner(package, dest, &counter);
  // The root changes only when the whole version folder is filled and every
  // program of it can run.
  if (ok)
    ok = CheckVersionPrograms(package, dest);
  if (ok) {
    RunInstallStepHook("root-staged");
    ok = ApplyStagedRootFiles();
    RunInstallStepHook("root-applied");
  } else {
    DiscardStagedRootFiles();
  }
  if (ok) {
    UpdaterLog(kLogInfo, function + " done");
    return true;
  }
  *reason = patch ? "replace file DoMergePatchFile failed" : "replace file GetFullPackage failed";
  UpdaterLog(kLogError, function + " failed, reason: " + *reason);
  RunDataReporter::GetInstance()->Report();
  return false;
}

bool UpgradeCommonRunner::DoReplaceFile(const PackageInfo& package, std::string* reason) {
  return FillVersionFolder(false, package, reason);
}

bool UpgradeCommonRunner::DoMergePatchFile(const PackageInfo& package, std::string* reason) {
  return FillVersionFolder(true, package, reason);
}

bool UpgradeCommonRunner::DoDeliverFileInner(const PackageInfo& package,
                                             const std::string& dest,
                                             int* counter) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  const std::vector<PackageFileItem>& items = package.file_group;
  if (items.empty()) {
    std::string text = "runner::UpgradeCommonRunner::DoDeliverFileInnerupdate.json no file items";
    UpdaterLog(kLogInfo, text);
    reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeIllegJson, text, "");
    return false;
  }
  const std::string root = GetInstallPath();
  const size_t count = items.size();
  for (size_t k = 1; k <= count; ++k) {
    const PackageFileItem& item = items[k - 1];
    const std::string src = unzip_dir_ + "/" + item.name;
    UpdaterLog(kLogInfo, "replace file name: " + src);
    // The MD5 is checked on the very bytes that are installed: the file is
    // read once, hashed while it is copied, and the copy goes in only when it
    // matches, so nothing can change between the check and the use.
    std::string md5;
    int copied = 0;
    std::error_code error;
    const bool root_file = item.name == "launcher" || item.name == "config.ini";
    const std::string target = root_file ? root + item.name : dest + "/" + item.name;
    if (!root_file) {
      fs::create_directories(fs::path(target).parent_path(), error);
      // The client and the updater run whatever mode the package gave them.
      const mode_t mode = item.name == master_exe_name_ || item.name == "Prandel" ? 0755 : 0;
      if (!error)
        copied = CopyCheckedFile(src, target, item.new_md5, mode, &md5);
    } else {
      copied = StageRootFile(src, target, item.new_md5, &md5);
    }
    if (copied == kCopyMd5Mismatch) {
      std::string text = "repalce fail: " + src + "md5: " + md5 + " item md5 :" + item.new_md5;
      UpdaterLog(kLogError, text);
      reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeMd5Mism, text, "");
      return false;
    }
    if (copied != 0)
      error = std::error_code(copied, std::generic_category());
    if (!error && root_file) {
      if (CalcFileMd5(target) == md5) {
        DiscardStagedRootFile(target);
        continue;
      }
      UpdaterLog(kLogInfo, "deliver update file src:" + src + " dest:" + target);
    }
    if (error) {
      std::string text =
          "UpgradeCommonRunner::DoDeliverFileInner try_catch msg: " + error.message() +
          "file name :" + src;
      UpdaterLog(kLogError, text);
      reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text, "");
      return false;
    }
    int value = std::max(0, (*counter - 1) * 100) + static_cast<int>(k * 100 / count);
    OnStageProgress(kStageFullReplace, value >= 100 ? 99 : value);
  }
  ++*counter;
  return true;
}

bool UpgradeCommonRunner::DoMergePatchFileInner(const PackageInfo& package,
                                                const std::string& dest,
                                                int* counter) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  const std::vector<PackageFileItem>& items = package.file_group;
  if (items.empty()) {
    std::string text =
        "runner::UpgradeCommonRunner::DoMergePatchFileInnerupdate.json no file items";
    UpdaterLog(kLogInfo, text);
    reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeIllegJson, text, "");
    return false;
  }
  app::MainApplication* application = app::MainApplication::GetInstance();
  const std::string running = application->program_folder_;
  const std::string master =
      running + "/" + (master_exe_name_.empty() ? application->product_exe_ : master_exe_name_);
  const std::string kSkipText = "emojiFont/seguiemj.ttf config.ini";
  const size_t count = items.size();
  // An item of an unknown tag takes over the result of the one before; a
  // first item of that kind fails the merge.
  bool result = false;
  for (size_t k = 1; k <= count; ++k) {
    const PackageFileItem& item = items[k - 1];
    if (kSkipText.find(item.name) != std::string::npos)
      continue;
    const std::string patch = unzip_dir_ + "/" + item.name;
    const std::string new_file = dest + "/" + item.name;
    const std::string old_file = running + "/" + item.name;
    std::error_code error;
    fs::create_directories(fs::path(new_file).parent_path(), error);
    if (error) {
      std::string text =
          "UpgradeCommonRunner::DoDeliverFileInner try_catch msg: " + error.message() + " " +
          item.name;
      UpdaterLog(kLogError, text);
      reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text, "");
      return false;
    }
    if (item.name == "launcher")
      result = MergeLauncherFile(patch, item);
    else if (item.name == "Prandel")
      result = RunCourgetteMergeFile(master, patch, new_file, item);
    else if (item.name == "zarnclient")
      result = RunCourgetteMergeFile(master + ".old", patch, new_file, item);
    else if (item.tag == "modified")
      result = RunCourgetteMergeFile(old_file, patch, new_file, item);
    else if (item.tag == "unmodified")
      result = DeliverPatchItem(old_file, new_file, item);
    else if (item.tag == "add")
      result = DeliverPatchItem(patch, new_file, item);
    if (!result) {
      UpdaterLog(kLogError, "UpgradeCommonRunner::DoMergePatchFileInner error " + item.name);
      reporter->Report();
      return false;
    }
    int value = std::max(0, (*counter - 1) * 100) + static_cast<int>(k * 1000 / count);
    OnStageProgress(kStagePatchMerge, value >= 1000 ? 99 : value);
  }
  return true;
}

bool UpgradeCommonRunner::RunCourgetteMergeFile(const std::string& old_file,
                                                const std::string& patch_file,
                                                const std::string& new_file,
                                                const PackageFileItem& item) {
  // The tool's exit code is not what decides: the result's MD5 does.
  int exit_code = 0;
  if (ApplyCourgettePatch(old_file, patch_file, new_file, &exit_code) &&
      CalcFileMd5(new_file) == item.new_md5) {
    // bspatch writes a plain file: a merged program keeps the old one's mode,
    // so it stays executable.
    struct stat old_info;
    if (stat(old_file.c_str(), &old_info) == 0)
      chmod(new_file.c_str(), InstalledMode(old_info.st_mode));
    return true;
  }
  std::string text = "RunCourgetteMergeFile merge file error src :" + patch_file;
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeMergeF, text, "");
  UpdaterLog(kLogError, text);
  return false;
}

bool UpgradeCommonRunner::DeliverPatchItem(const std::string& source,
                                           const std::string& destination,
                                           const PackageFileItem& item) {
  // The file keeps its mode, never set-user-id or writable by others.
  int copied = CopyCheckedFile(source, destination, std::string(), 0, nullptr);
  if (copied == 0)
    return true;
  std::error_code error(copied > 0 ? copied : EIO, std::generic_category());
  std::string text =
      "UpgradeCommonRunner::DoDeliverFileInner try_catch msg: " + error.message() + " " + item.name;
  UpdaterLog(kLogError, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text, "");
  return false;
}

bool UpgradeCommonRunner::MergeLauncherFile(const std::string& source,
                                            const PackageFileItem& item) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  const std::string root = GetInstallPath();
  const std::string target = root + item.name;
  std::error_code error;
  fs::create_directories(root, error);
  struct stat info;
  if (lstat(target.c_str(), &info) != 0)
    return true;
  if (item.tag == "add") {
    if (StageRootFile(source, target, item.new_md5) != 0) {
      std::string text = "copy launcher error:" + source + " dest:" + target;
      UpdaterLog(kLogInfo, text);
      reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text, "");
      return false;
    }
    UpdaterLog(kLogInfo, "deliver update file src:" + source + " dest:" + target);
    return true;
  }
  if (item.tag != "modified")
    return true;
  // The merged launcher must be the one the package names, or every later
  // start goes through a broken program: the tool's code and the MD5 decide,
  // and the old launcher stays until every item has succeeded.
  const std::string merged = target + ".new";
  int exit_code = -1;
  bool ran = ApplyCourgettePatch(target, source, merged, &exit_code);
  bool good =
      ran && exit_code == 0 && StageRootFile(merged, target, item.new_md5) == 0;
  unlink(merged.c_str());
  if (!good) {
    std::string text = "merge launcher error:" + source + " dest:" + target;
    UpdaterLog(kLogInfo, text);
    reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeMergeF, text, "");
    return false;
  }
  return true;
}

bool UpgradeCommonRunner::ModifySystemInfo() {
  SaveInfoToReg();
  UpdaterLog(kLogInfo, "ModifySystemInfo InitResourceFile: " + Flag(InitResourceFile()));
  DeleteResiduePackage(app::MainApplication::GetInstance()->update_info_file_);
  UpdaterLog(kLogInfo, "ModifySystemInfo DeleteResiduePackage: ");
  UpdaterLog(kLogInfo, "ModifySystemInfo UpdateTaskScheduler: " + Flag(UpdateTaskScheduler()));
  UpdaterLog(kLogInfo, "ModifySystemInfo SaveDesktopLinkPath: " + Flag(SaveDesktopLinkPath()));
  // The new version's files reach the disk before config.ini names it, so
  // that a power cut afterwards cannot leave the launcher pointing at empty
  // files. Files the disk could not take may be lost already: config.ini
  // then keeps naming the running version.
  const std::string dest = DestVersionDir();
  int folder = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int sync_error = folder < 0 ? errno : syncfs(folder) != 0 ? errno : 0;
  if (folder >= 0)
    close(folder);
  bool launcher_config_saved = false;
  if (sync_error == 0) {
    launcher_config_saved = SaveLauncherConfig();
  } else {
    const std::string text =
        "ModifySystemInfo the new version did not reach the disk: " + dest + " " +
        strerror(sync_error);
    UpdaterLog(kLogError, text);
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeSysCallF, text,
                                              std::to_string(sync_error));
  }
  UpdaterLog(kLogInfo, "ModifySystemInfo SaveLauncherConfig: ");
  CloseDaemonProcess();
  UpdaterLog(kLogInfo, "ModifySystemInfo CloseDaemonProcess: ");
  RenameSelf();
  return launcher_config_saved;
}

bool UpgradeCommonRunner::SaveInfoToReg() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  const std::string key = kUninstallKeyPrefix + application->product_reg_;
  platform::os::RegistryStore store;
  if (store.KeyExists(kUserHive, key) != 0)
    CopyUninstallKeyFromMachine(key);
  auto set = [&](const std::string& name, const std::string& value) {
    int result = store.SetString(kUserHive, key, name, value);
    if (result == 0)
      return true;
    std::string text =
        "runner::UpgradeCommonRunner::SaveInfoToReg SaveInfoToReg failed, reg = " + key + name +
        " ret = " + std::to_string(result);
    UpdaterLog(kLogInfo, text);
    reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeSysCallF, text, std::to_string(result));
    return false;
  };
  const std::string dest = DestVersionDir();
  if (!set("DisplayVersion", TargetVersion()))
    return false;
  set("DisplayIcon", dest + "/" + application->product_exe_);
  set("UninstallString", dest + "/" + application->product_uninstall_);
  std::unique_ptr<UserRegKey> user_key = OpenUserRegKey(key);
  if (!QueryRegString("InstallPath", user_key.get()).empty())
    return true;
  std::string running = application->MapLegacyInstallDir(application->GetExeDir());
  while (running.size() > 1 && running.back() == '/')
    running.pop_back();
  size_t slash = running.rfind('/');
  set("InstallPath", slash == std::string::npos || slash == 0 ? "/" : running.substr(0, slash));
  return true;
}

bool UpgradeCommonRunner::CopyUninstallKeyFromMachine(const std::string& key) {
  platform::os::RegistryStore store;
  std::vector<std::pair<std::string, std::string>> values;
  if (store.ListValues(kMachineHive, key, &values) != 0)
    return false;
  if (store.CreateKey(kUserHive, key) != 0)
    return false;
  for (const auto& value : values) {
    // Names and data that do not fit the read buffers were never copied.
    if (value.first.size() >= kRegBuffer || value.second.size() >= kRegBuffer)
      continue;
    store.SetString(kUserHive, key, value.first, value.second);
  }
  return true;
}

bool UpgradeCommonRunner::InitResourceFile() {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  if (update_mode_ == 0) {
    if (TryMoveCacheFile())
      return true;
    reporter->Report();
  }
  std::string message;
  if (!CopyCacheFile(&message)) {
    reporter->Report();
    return false;
  }
  return true;
}

bool UpgradeCommonRunner::TryMoveCacheFile() {
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::TryMoveCacheFile start");
  const std::pair<std::string, std::string> moves[] = {
      {unzip_dir_ + "/extensions", ExtensionsCacheDir()},
      {unzip_dir_ + "/localpages", LocalPagesCacheDir()},
  };
  for (const auto& move : moves) {
    if (!IsRealFolder(move.first))
      continue;
    DeletePath(move.second);
    Wait(500);
    std::error_code error;
    fs::create_directories(fs::path(move.second).parent_path(), error);
    // A move to another file system fails here (EXDEV); the copy follows.
    if (!error)
      fs::rename(move.first, move.second, error);
    if (error) {
      std::string message = "ec: " + std::to_string(error.value()) +
                            ", Reason: src_dir=" + move.first + ", dest_dir=" + move.second +
                            ", em=" + error.message();
      std::string text = "UpgradeCommonRunner::TryMoveCacheFile failed, msg=" + message;
      UpdaterLog(kLogError, text);
      DeletePath(LocalPagesCacheDir() + "/" + kDefaultVersionFile);
      RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text, "");
      return false;
    }
  }
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::TryMoveCacheFile done");
  return true;
}

bool UpgradeCommonRunner::CopyCacheFile(std::string* message) {
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::CopyCacheFile start");
  const std::string dest = DestVersionDir();
  int total = CountFiles(dest + "/localpages") + CountFiles(dest + "/extensions");
  int done = 0;
  bool ok = true;
  const std::pair<std::string, std::string> copies[] = {
      {dest + "/extensions", ExtensionsCacheDir()},
      {dest + "/localpages", LocalPagesCacheDir()},
  };
  for (const auto& copy : copies) {
    if (!ok || !IsRealFolder(copy.first))
      continue;
    DeletePath(copy.second);
    Wait(500);
    ok = CopyCacheTree(copy.first, copy.second, total, &done, message);
  }
  if (!ok) {
    DeletePath(LocalPagesCacheDir() + "/" + kDefaultVersionFile);
    UpdaterLog(kLogError, "UpgradeCommonRunner::CopyCacheFile failed, msg=" + *message);
    return false;
  }
  // The marker goes last: the client takes the local pages as complete once
  // it is there.
  std::error_code error;
  fs::create_directories(LocalPagesCacheDir(), error);
  if (!error)
    fs::copy_file(dest + "/localpages/" + kDefaultVersionFile,
                  LocalPagesCacheDir() + "/" + kDefaultVersionFile, fs::copy_options::skip_existing,
                  error);
  if (error) {
    UpdaterLog(kLogError, "UpgradeCommonRunner::CopyCacheFile failed, msg=ec: " +
                              std::to_string(error.value()) +
                              ", Reason: copy default_version.json, " + error.message());
    return true;
  }
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::CopyCacheFile done");
  return true;
}

int UpgradeCommonRunner::CountFiles(const std::string& folder) {
  int count = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    if (!fs::is_directory(it->symlink_status()))
      ++count;
  }
  return count;
}

bool UpgradeCommonRunner::CopyCacheTree(const std::string& source,
                                        const std::string& destination,
                                        int total,
                                        int* done,
                                        std::string* message) {
  int copied = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(source, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status();
    if (fs::is_directory(status))
      continue;
    const std::string path = it->path().string();
    if (path.find(kDefaultVersionFile) != std::string::npos)
      continue;
    std::string target = path;
    target.replace(target.find(source), source.size(), destination);
    std::error_code step;
    fs::create_directories(fs::path(target).parent_path(), step);
    if (!step) {
      // A link is copied as the link itself, never what it points to.
      if (fs::is_symlink(status)) {
        fs::remove(target, step);
        if (!step)
          fs::copy_symlink(path, target, step);
      } else {
        fs::copy_file(path, target, fs::copy_options::overwrite_existing, step);
      }
    }
    if (step) {
      *message = "ec: " + std::to_string(step.value()) +
                 ", Reason: copy file failed, src_file=" + path + ", dest_dir=" + target +
                 ", msg=" + step.message();
      return false;
    }
    ++copied;
    if (total > 0)
      OnStageProgress(kStageResInit, std::min(99, (copied + *done) * 100 / total));
  }
  if (error) {
    *message = "ec: " + std::to_string(error.value()) +
               ", Reason: copy file failed, src_file=" + source + ", dest_dir=" + destination +
               ", msg=" + error.message();
    return false;
  }
  *done += copied;
  return true;
}

bool UpgradeCommonRunner::UpdateTaskScheduler() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  if (!application) {
    reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeNullPtr,
                        "UpgradeCommonRunner::UpdateTaskScheduler get MainApplication error", "");
    return false;
  }
  qeb_update::scheduled_task_utils::UninstallScheduledTasksV2(application->task_name_);
  const std::string dest = DestVersionDir();
  std::vector<std::string> argv = {dest + "/Prandel", "--action=installtask"};
  const std::string tid = reporter->tid();
  if (!tid.empty())
    argv.push_back("--tid=" + tid);
  const std::string version = TargetVersion();
  if (!version.empty())
    argv.push_back("--version=" + version);
  std::string parameters;
  for (size_t i = 1; i < argv.size(); ++i)
    parameters += (i > 1 ? " " : "") + argv[i];
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::UpdateTaskScheduler exe_path=" + argv[0] +
                           " cmd: " + parameters);
  int code = StartDetached(argv, std::string(), dest);
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::UpdateTaskScheduler result=" + std::to_string(code));
  if (code != 0) {
    reporter->SetStatus(
        kWorkFail, kPhaseInstall, kCodeSysCallF,
        "UpgradeCommonRunner::UpdateTaskScheduler error ,ret = " + std::to_string(code),
        std::to_string(code));
    return false;
  }
  return true;
}

bool UpgradeCommonRunner::SaveDesktopLinkPath() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  return ModifyLinkPath(PublicDesktopPath() + "/" + application->product_reg_ + ".desktop",
                        GetInstallPath() + "launcher");
}

bool UpgradeCommonRunner::ModifyLinkPath(const std::string& link_file, const std::string& target) {
  UpdaterLog(kLogInfo, "modify icon Path : " + link_file);
  UpdaterLog(kLogInfo, "modify icon target Path : " + target);
  int result = RewriteDesktopEntryExec(link_file, target);
  if (result == 0)
    return true;
  std::string text = "runner::UpgradeCommonRunner::ModifyLinkPath modify icon error : " +
                     std::string(strerror(result));
  UpdaterLog(kLogWarn, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeSysCallF, text,
                                            std::to_string(result));
  return false;
}

bool UpgradeCommonRunner::SaveLauncherConfig() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  const std::string ver = TargetVersion();
  const std::string name = application->product_exe_;
  const std::string path = application->MapLegacyInstallDir(application->GetInstallBaseDir());
  int result = platform::os::WriteIniStrings(GetInstallPath() + "config.ini", "version",
                                             {{"ver", ver}, {"name", name}, {"path", path}});
  UpdaterLog(kLogInfo, "ver: " + ver + "name: " + name + "path: " + path);
  if (result == 0)
    return true;
  std::string text = "SaveLauncherConfig failed: " + std::string(strerror(result));
  UpdaterLog(kLogError, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text,
                                            std::to_string(result));
  return false;
}

void UpgradeCommonRunner::CloseDaemonProcess() {
  const DaemonStopSettings& settings = GetDaemonStopSettings();
  const std::string& tn = app::MainApplication::GetInstance()->product_tn_;
  const std::pair<const std::string*, const std::string*> pairs[] = {
      {&settings.first_product_id, &settings.first_unit},
      {&settings.second_product_id, &settings.second_unit},
  };
  for (const auto& pair : pairs) {
    if (pair.first->empty() || pair.second->empty() || *pair.first != tn)
      continue;
    int result = StartDetached({settings.systemctl_path, "--user", "stop", *pair.second});
    if (result != 0)
      UpdaterLog(kLogWarn,
                 "CloseDaemonProcess stop " + *pair.second + " failed: " + std::to_string(result));
  }
}

bool UpgradeCommonRunner::RenameSelf() {
  const std::string self = app::MainApplication::GetInstance()->GetExePath();
  std::error_code error;
  fs::rename(self, self + ".exe", error);
  if (error) {
    std::string text = "RenameSelf Failed: " + error.message();
    UpdaterLog(kLogError, text);
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text, "");
    return false;
  }
  UpdaterLog(kLogInfo, "RenameSelf");
  return true;
}

void UpgradeCommonRunner::StartDestMaster() {
  const std::string folder = DestVersionDir();
  const std::string file = folder + "/" + app::MainApplication::GetInstance()->product_exe_;
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::UpdateThreadInner:dest master exe path = " + file);
  int result = StartDetached({file}, std::string(), folder);
  UpdaterLog(kLogInfo, "master result  = " + std::to_string(result));
}

void UpgradeCommonRunner::StartCurrentMaster() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  const std::string folder = application->program_folder_;
  const std::string file = folder + "/" + application->product_exe_;
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::UpdateThreadInner:current master exe path = " + file);
  int result = StartDetached({file}, std::string(), folder);
  UpdaterLog(kLogInfo, "master result  = " + std::to_string(result));
}

}  // namespace runner
