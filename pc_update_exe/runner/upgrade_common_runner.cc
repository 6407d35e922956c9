/*
 * Installs a new client version on one worker thread while the window runs on the main thread and
 * calls back there. A run tries the patch package, falls back to the full one, then does the
 * post-install step and shows and records the outcome; the attempts pass run_ from stage to stage.
 * The threads share atomics for cancel, worker activity and success, and two retry flags under
 * retry_mutex_. The package folder in run_ has to be set before a run starts, or the run ends at
 * once with a failure status.
 */
#include "pc_update_exe/runner/upgrade_common_runner.h"

#include <chrono>
#include <memory>
#include <thread>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/check_runner.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/ui/process_window_win.h"
#include "pc_update_exe/ui/ui_settings.h"
#include "pc_update_exe/ui/ui_text_format.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/os/mount_point.h"
#include "platform/os/url_opener.h"

namespace runner {

namespace {

// The product page in the user's browser: only a web address, never through
// a shell.
void OpenProductPage(const std::string& url) {
  int result = platform::os::StartUrlOpener(url);
  // EINVAL is logged as a refused address. Neither result goes back to the caller, which closes
  // the window in both cases.
  if (result == EINVAL)
    UpdaterLog(kLogError, "UpgradeCommonRunner::OnDownLoad product url refused: " + url);
  else
    UpdaterLog(kLogInfo, "UpgradeCommonRunner::OnDownLoad open result = " + std::to_string(result));
}

}  // namespace

// The stages keep callbacks into this object and a pointer to cancel_, so they must not outlive
// it. The callbacks look up wait_ and window_ when they are called, so either may still be set
// after construction.
UpgradeCommonRunner::UpgradeCommonRunner()
    : folders_([this](int64_t ms) { Wait(ms); },
               [this](const std::string& disk, int64_t free_megabytes) {
                 return AskDiskFullContinue(disk, free_megabytes);
               }),
      download_(&cancel_, StageProgressToWindow()),
      unpack_(StageProgressToWindow()),
      fill_(StageProgressToWindow()),
      post_install_(StageProgressToWindow(), [this](int64_t ms) { Wait(ms); }) {}

// The join must come before the members go: the worker uses the stages, and destroying a
// std::thread that is still joinable terminates the process.
UpgradeCommonRunner::~UpgradeCommonRunner() {
  CancelAndJoin();
}

// --- The worker and its retries --------------------------------------------

void UpgradeCommonRunner::StartUpgradeThread() {
  StartWorker([this] { UpdateThreadInner(std::string()); });
}

void UpgradeCommonRunner::StartWorker(std::function<void()> work) {
  // The exchange tests and claims the worker in one step; while a run is active the new work is
  // dropped, not queued.
  if (worker_active_.exchange(true))
    return;
  // The worker before has ended (it cleared the flag): join it first.
  if (worker_.joinable())
    worker_.join();
  // Reset only after the join, so the earlier worker cannot miss a cancel that was meant for it.
  cancel_.store(false);
  {
    std::lock_guard<std::mutex> lock(retry_mutex_);
    failed_page_shown_ = false;
    retry_queued_ = false;
  }
  // The given work runs once. A queued retry runs UpdateThreadInner instead, on this same thread,
  // so a body that does more than the upgrade is not repeated as a whole.
  worker_ = std::thread([this, work = std::move(work)] {
    work();
    while (TakeQueuedRetry()) {
      PrepareRetryRun();
      UpdateThreadInner(std::string());
    }
  });
}

bool UpgradeCommonRunner::TakeQueuedRetry() {
  // Called before the lock is taken, so a hook may call OnRetry, which locks the same
  // non-recursive mutex.
  if (worker_end_hook_)
    worker_end_hook_();
  std::lock_guard<std::mutex> lock(retry_mutex_);
  // A cancel (the window closed, the runner ends) drops a queued retry.
  const bool retry = retry_queued_ && !cancelled();
  retry_queued_ = false;
  failed_page_shown_ = false;
  // The flag falls only when no retry is taken. Across a retry it stays true, so StartWorker
  // cannot start a second thread between the two runs.
  if (!retry)
    worker_active_.store(false);
  return retry;
}

// Called between the patch and the full attempt, while the worker is still active, so a click that
// arrived in between starts nothing afterwards.
void UpgradeCommonRunner::ForgetFailedPage() {
  std::lock_guard<std::mutex> lock(retry_mutex_);
  failed_page_shown_ = false;
  retry_queued_ = false;
}

void UpgradeCommonRunner::JoinWorker() {
  if (worker_.joinable())
    worker_.join();
}

// Must not be called on the worker, which cannot join itself. cancel_ stays set afterwards until
// StartWorker clears it.
void UpgradeCommonRunner::CancelAndJoin() {
  Cancel();
  if (worker_.joinable())
    worker_.join();
}

void UpgradeCommonRunner::Cancel() {
  cancel_.store(true);
}

void UpgradeCommonRunner::PrepareRetryRun() {
  RunDataReporter::GetInstance()->SetRetry("yes");
  const std::string update_file = app::MainApplication::GetInstance()->update_info_file_;
  // "/data/up/update.json" gives "/data/up". A path without a slash gives an empty folder, which
  // UpdateThreadInner turns into the kCodeNoFileDir failure.
  size_t slash = update_file.rfind('/');
  run_.local_package_dir =
      slash == std::string::npos ? std::string() : update_file.substr(0, slash);
}

// --- The run: its attempts and their stages --------------------------------

void UpgradeCommonRunner::UpdateThreadInner(const std::string&) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::UpdateThreadInner start");
  reporter->SetWorkFlow(kFlowUpdate);
  // This exit does not reach ShowOutcome, so it closes the window itself.
  if (run_.local_package_dir.empty()) {
    DeleteHistoryFile();
    CloseProcessWindow();
    const char kText[] = "UpgradeCommonRunner::UpdateThreadInner local_package_dir_ empty";
    UpdaterLog(kLogInfo, kText);
    reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeNoFileDir, kText, "");
    return;
  }
  // Once a version is installed, a further run skips the install and only shows and records the
  // outcome again.
  if (!install_succeeded_) {
    install_succeeded_ = InstallVersion();
    if (install_succeeded_) {
      // Without the new config.ini the launcher still starts the old
      // version: the run has failed.
      install_succeeded_ = post_install_.Run(run_);
      // The staged config belongs to the fill just done; it is emptied whatever the post-install
      // stage returned, so a later run does not carry it along.
      run_.staged_config.clear();
      OnStageProgress(kStageResInit, 100);
    }
  }
  ShowOutcome();
}

bool UpgradeCommonRunner::InstallVersion() {
  // The version names the new folder and config.ini's "ver": nothing is
  // written for one that is not four dot-joined numbers.
  if (!IsDottedQuadName(TargetVersion())) {
    RunDataReporter::GetInstance()->SetStatus(
        kWorkFail, kPhaseInstall, kCodeIllegJson,
        "UpgradeCommonRunner::UpdateThreadInner bad target version: " + TargetVersion(), "");
    return false;
  }
  // Attempt also returns false when there is no patch record, so an update with only a full
  // package reaches the full attempt by the same way. A cancel stops the run here.
  bool installed = Attempt(true);
  if (!installed && !cancelled()) {
    UpdaterLog(kLogInfo,
               "UpgradeCommonRunner::UpdateThreadInner patch update failed, retry use full "
               "update");
    // A retried run keeps retried_with_full, so its patch attempt may show
    // the failed page before the full attempt: the run goes on, and a retry
    // clicked there is dropped as during any other step.
    ForgetFailedPage();
    // Set before the full attempt starts, because AttemptFailed and AttemptDiskFull show the
    // failed page of an interactive run only when it is set.
    run_.retried_with_full = true;
    installed = Attempt(false);
  }
  return installed;
}

// Takes one package through its stages and stops at the first that fails. Each failure after the
// record lookup cleans up, shows the page if it is due and sends a record before returning false;
// a missing record returns false without any of that, and the caller decides what follows.
bool UpgradeCommonRunner::Attempt(bool patch) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  if (patch)
    UpdaterLog(kLogInfo, "UpgradeCommonRunner::PatchMethodUpdate patch update start");
  run_.update_mode = patch ? 1 : 0;
  reporter->SetUpdateMethod(patch ? "diff" : "full");
  app::UpdateInfoManager* manager = app::MainApplication::GetInstance()->GetUpdateInfoManager();
  const PackageInfo* record = patch ? manager->patch_package() : manager->full_package();
  if (!record) {
    if (patch)
      UpdaterLog(kLogInfo, "UpgradeCommonRunner::PatchMethodUpdate no patch config");
    return false;
  }
  // The stages work on a copy, since Unpack takes the package by a non-const pointer and the
  // manager's record is read again by a later run.
  PackageInfo package = *record;
  // A false result is handled as a full disk. AttemptDiskFull sends its own record, so no Report
  // follows here.
  if (!folders_.Prepare(package, &run_)) {
    AttemptDiskFull(patch);
    return false;
  }
  folders_.CreateFolders(run_);
  if (!folders_.CheckFolders(run_)) {
    // Missing folders are shown with the download text, as nothing could be stored in them.
    AttemptFailed(true);
    reporter->Report();
    return false;
  }
  // Zero means success for both stages, and the unpack runs only on a fetched package.
  int result = download_.Fetch(package, run_);
  if (result == 0)
    result = unpack_.Unpack(&package, run_);
  if (result != 0) {
    // Whatever was unpacked goes before the next attempt. Only the two download codes choose the
    // download text; any other nonzero code gets the general one.
    DeletePath(run_.unzip_dir);
    AttemptFailed(result == kDownloadFailed || result == kDownloadMd5Mismatch);
    if (result == kDownloadFailed)
      reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeNetError, "upgrade download failed", "");
    if (patch)
      UpdaterLog(kLogError, "UpgradeCommonRunner::PatchMethodUpdate download failed");
    reporter->Report();
    return false;
  }
  return SwapAndFill(patch, package);
}

bool UpgradeCommonRunner::SwapAndFill(bool patch, const PackageInfo& package) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  // From the end of the download the swap, the fill and the undo run to
  // their end: the user cannot close the window meanwhile.
  if (window_ != nullptr)
    window_->SetCloseDisabled(true);
  // When the swap cannot be made, nothing is filled and there is no Disable to match.
  if (!swap_.Enable(run_)) {
    DeletePath(run_.unzip_dir);
    DeleteHistoryFile();
    CloseProcessWindow();
    reporter->Report();
    return false;
  }
  std::string reason;
  bool filled =
      patch ? fill_.FillPatch(package, run_, &reason) : fill_.FillFull(package, run_, &reason);
  swap_.Disable(run_);
  if (filled) {
    // Handed over through run_, because the post-install stage runs later, from UpdateThreadInner.
    // Closing is not enabled again here on success, since that stage is still to come.
    run_.staged_config = fill_.TakeStagedConfig();
    return true;
  }
  // After a failed fill either another attempt or the failed page follows, and the user may close
  // the window in both.
  if (window_ != nullptr)
    window_->SetCloseDisabled(false);
  DeletePath(run_.unzip_dir);
  AttemptFailed(false);
  reporter->Report();
  return false;
}

// In a fresh interactive run a failed patch attempt shows nothing, because retried_with_full is
// still false and the full attempt follows; if that fails too, the page appears. A silent run
// never shows the page: it removes the history file and closes the window.
void UpgradeCommonRunner::AttemptFailed(bool download_failure) {
  if (run_.silent) {
    // A silent run the user saw (the client's "activate" shows it) gives the
    // user the old client back.
    if (window_ != nullptr && window_->IsWindowShown())
      StartCurrentMaster();
    DeleteHistoryFile();
    CloseProcessWindow();
  } else if (window_ != nullptr && run_.retried_with_full) {
    ShowFailedPage(
        ui::UISettings::GetText(download_failure ? "kUpgradeDownloadFail" : "kUpgradeFail"));
  }
}

void UpgradeCommonRunner::AttemptDiskFull(bool patch) {
  if (run_.silent) {
    DeleteHistoryFile();
    CloseProcessWindow();
  } else if (window_ != nullptr && run_.retried_with_full) {
    Wait(500);
    // The page names the mount point that holds the install path, not the path itself.
    const std::string disk = platform::os::MountPointOfPath(run_.install_disk_path);
    ShowFailedPage(ui::FormatUiText(ui::UISettings::GetText("kUpgradeDiskFullError"), {disk}));
  }
  const std::string text = patch ? "UpgradeCommonRunner::PatchMethodUpdate disk full, return"
                                 : "UpgradeCommonRunner::UpdateThreadInner disk full, return";
  UpdaterLog(kLogError, text);
  RunDataReporter::GetInstance()->ReportStatus(kWorkFail, kPhaseDownload, kCodeNoDisk, text, "");
}

// --- The report of the run -------------------------------------------------

void UpgradeCommonRunner::ShowOutcome() {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  // Read once, so that the page shown and the record sent tell the same outcome.
  const bool succeeded = install_succeeded_;
  if (run_.silent) {
    // The new client is started only if the user saw the window of this silent run; otherwise
    // nothing appears on the screen.
    if (succeeded && window_ != nullptr && window_->IsWindowShown())
      StartDestMaster();
    if (succeeded)
      UpdaterLog(kLogInfo, "Silent Upgrade success");
    CloseProcessWindow();
  } else if (window_ != nullptr && succeeded) {
    Wait(500);
    window_->ShowDonePage();
    UpdaterLog(kLogInfo, "Upgrade success, switch UI");
  } else if (window_ != nullptr && !succeeded && !cancelled() && window_->IsProgressPage()) {
    // A failure no attempt showed (a version that names no folder, a patch
    // that failed with no full package to follow, an unwritten config.ini)
    // would leave the window on its progress page for good.
    ShowFailedPage(ui::UISettings::GetText("kUpgradeFail"));
  }
  if (succeeded)
    reporter->SetStatus(kWorkWip, kPhaseInstall, kCodeSuccess, "install package success", "");
  else
    reporter->SetStatus(kWorkWip, kPhaseInstall, reporter->first_error_code(),
                        "install package failed", "");
  reporter->Report();
}

// --- The window and its callbacks ------------------------------------------

ui::ProcessWindow* UpgradeCommonRunner::CreateProcessWindow(bool weigh) {
  app::UpdateInfoManager* manager = app::MainApplication::GetInstance()->GetUpdateInfoManager();
  owned_window_ = std::make_unique<ui::ProcessWindowWin>();
  window_ = owned_window_.get();
  if (!weigh)
    return window_;
  const bool full = manager->full_found();
  const bool patch = manager->patch_found();
  // 1 stands for a found patch, 2 for a found full package, 3 for both and 0 for neither. The
  // single flag looks at the package records instead: with both recorded but only the full one
  // found, the mode is 2 and single is false.
  const int mode = full && patch ? 3 : full ? 2 : patch ? 1 : 0;
  const bool single = manager->full_package() == nullptr || manager->patch_package() == nullptr;
  owned_window_->SetStageWeights(mode, single);
  return window_;
}

// A window must have been set before, by CreateProcessWindow or set_window, as it is used here
// without a null check. The worker starts first because CreateAndRun blocks this thread until the
// window is gone.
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
    // Marked before the page appears, since a click can arrive as soon as it is up and OnRetry
    // would drop it without the mark. The lock is released before the window is called.
    std::lock_guard<std::mutex> lock(retry_mutex_);
    failed_page_shown_ = true;
  }
  window_->ShowFailedPage(text);
}

void UpgradeCommonRunner::OnStageProgress(int stage, int value) {
  if (window_ == nullptr)
    return;
  const std::string text = ui::UISettings::GetText("kProgressTip");
  switch (stage) {
    case kStagePatchDownload:
      window_->UploadInfo4PatchDownload(text, value);
      break;
    case kStagePatchUnzip:
      window_->UploadInfo4PatchUnzip(text, value);
      break;
    case kStagePatchMerge:
      window_->UploadInfo4PatchMerge(text, value);
      break;
    case kStageFullDownload:
      window_->UploadInfo4FullDownload(text, value);
      break;
    case kStageFullUnzip:
      window_->UploadInfo4FullUnzip(text, value);
      break;
    case kStageFullReplace:
      window_->UploadInfo4FullReplace(text, value);
      break;
    case kStageResInit:
      window_->UploadInfo4ResInit(text, value);
      break;
    default:
      break;
  }
}

// The lambda makes a virtual call each time, so a subclass's OnStageProgress gets the values
// although the stages were built in this class's constructor.
StageProgress UpgradeCommonRunner::StageProgressToWindow() {
  return [this](int stage, int value) { OnStageProgress(stage, value); };
}

bool UpgradeCommonRunner::AskDiskFullContinue(const std::string& system_disk,
                                              int64_t free_megabytes) {
  return window_ != nullptr && window_->ShowDiskFullDialog(system_disk, free_megabytes);
}

void UpgradeCommonRunner::Wait(int64_t ms) {
  if (wait_)
    wait_(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The window is hidden while the client starts and closed last, because its end lets RunWindow
// return.
void UpgradeCommonRunner::OnStartClient() {
  HideProcessWindow();
  StartDestMaster();
  CloseProcessWindow();
}

void UpgradeCommonRunner::OnRetry() {
  {
    // The lock ends with this block, as StartWorker takes the same mutex further down.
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
  // No worker is active at this point, so run_ can be changed without a lock; callbacks arrive on
  // one thread, so no other callback starts a worker in between.
  PrepareRetryRun();
  StartUpgradeThread();
}

// The user chose to get the product from its web page: this is recorded, the page is opened and
// the updater's window closes without another attempt.
void UpgradeCommonRunner::OnDownLoad() {
  HideProcessWindow();
  RunDataReporter::GetInstance()->ReportStatus(kWorkWip, kPhaseDownload, kCodeWip,
                                               " UpgradeCommonRunner::OnDownLoad", "");
  OpenProductPage(run_.product_url);
  DeleteHistoryFile();
  CloseProcessWindow();
}

void UpgradeCommonRunner::OnClose() {
  HideProcessWindow();
  // A user cancel is recorded only from the progress page; closing the done or failed page sends
  // no such record.
  if (window_ != nullptr && window_->IsProgressPage()) {
    RunDataReporter::GetInstance()->ReportStatus(kWorkWip, kPhaseDownload, kCodeUCancel,
                                                 "UpgradeCommonRunner::OnClose user click close",
                                                 "");
  }
  // The history file is kept once the version is installed. The worker is not stopped here:
  // RunWindow cancels and joins it after the window has closed.
  if (!install_succeeded_)
    DeleteHistoryFile();
  CloseProcessWindow();
}

}  // namespace runner
