// The common part of the runners that install a new client version: the
// worker that runs an upgrade, its window and retries, and the order of its
// stages (package folder, download and verify, unpack, swap, fill,
// post-install, record), each an object of its own that takes the run's
// state from the one before.
#ifndef PC_UPDATE_EXE_RUNNER_UPGRADE_COMMON_RUNNER_H_
#define PC_UPDATE_EXE_RUNNER_UPGRADE_COMMON_RUNNER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "pc_update_exe/downloader/http_connection.h"
#include "pc_update_exe/runner/main_runner.h"
#include "pc_update_exe/runner/master_swap_stage.h"
#include "pc_update_exe/runner/package_download_stage.h"
#include "pc_update_exe/runner/package_folder_stage.h"
#include "pc_update_exe/runner/package_unpack_stage.h"
#include "pc_update_exe/runner/post_install_stage.h"
#include "pc_update_exe/runner/upgrade_run.h"
#include "pc_update_exe/runner/version_fill_stage.h"
#include "pc_update_exe/ui/process_window.h"

struct PackageInfo;

namespace runner {

class UpgradeCommonRunner : public MainRunner, public ui::ProcessWindow::ProcessCallBack {
 public:
  UpgradeCommonRunner();
  // Joins the worker: nothing of a run outlives its runner. A runner whose
  // overrides the worker calls joins it in its own destructor first.
  ~UpgradeCommonRunner() override;

  // The upgrade: a patch attempt, then a full one if it failed, then the
  // post-install stage and the run's record. Runs on the worker thread.
  void UpdateThreadInner(const std::string& ignored);

  // The owned worker that runs UpdateThreadInner. Start does nothing while a
  // run is active; CancelAndJoin stops a running transfer and any wait, and
  // returns when the worker has ended. Both are called from one thread (the
  // runner's main thread, where the window's callbacks arrive).
  void StartUpgradeThread();
  void CancelAndJoin();
  // The same worker for another body of work (the automatic runner's fetch
  // and upgrade, the silent runner's download), and a wait for its end that
  // cancels nothing.
  void StartWorker(std::function<void()> work);
  void JoinWorker();
  bool upgrade_thread_active() const { return worker_active_.load(); }

  // Stops the run: a running transfer fails at once, a wait ends, and no
  // further attempt starts. Safe from any thread.
  void Cancel();
  bool cancelled() const { return cancel_.load(); }
  // For a connection a concrete runner makes: a cancel stops its transfer too.
  const std::atomic<bool>* cancel_flag() const { return &cancel_; }
  // The run's curl connection, which the silent runner's fetch shares.
  downloader::HttpConnection* curl_connection() { return download_.curl_connection(); }

  // Whether the run installed the new version. Written by the worker, read
  // by the window's callbacks.
  bool install_succeeded() const { return install_succeeded_.load(); }

  // ui::ProcessWindow::ProcessCallBack, on the window's (main) thread.
  void OnStartClient() override;
  // Runs the upgrade again once the run before has ended; ignored while one
  // is active, except after the run showed its failed page: the worker still
  // sends its last record then, and the retry runs as soon as it has.
  void OnRetry() override;
  void OnDownLoad() override;
  void OnClose() override;

  // The progress window the concrete runner made (it owns it); every window
  // step is skipped while it is null.
  void set_window(ui::ProcessWindow* window) { window_ = window; }
  ui::ProcessWindow* window() const { return window_; }

  // The fixed waits (500 ms before each cache move or copy); tests shorten
  // them.
  void set_wait_for_testing(std::function<void(int64_t ms)> wait) { wait_ = std::move(wait); }
  // The waits between download attempts; null restores the real one.
  void set_sleeper_for_testing(platform::base::Sleeper* sleeper) {
    download_.set_sleeper_for_testing(sleeper);
  }
  // The resolver's address of a host; the real one is the process's HttpDNS.
  void set_address_lookup_for_testing(downloader::AddressLookup lookup) {
    download_.set_address_lookup_for_testing(std::move(lookup));
  }
  // Called on the worker after its work, before it ends or takes up a retry
  // that came meanwhile; set before the worker starts.
  void set_worker_end_hook_for_testing(std::function<void()> hook) {
    worker_end_hook_ = std::move(hook);
  }

 protected:
  // The state of the run, which the concrete runner sets up before the
  // worker starts and the worker's stages carry on.
  UpgradeRun& run() { return run_; }
  void set_install_succeeded(bool succeeded) { install_succeeded_ = succeeded; }
  PackageFolderStage& folder_stage() { return folders_; }
  PackageDownloadStage& download_stage() { return download_; }

  // A progress value of a stage, to the window with the "kProgressTip" text.
  virtual void OnStageProgress(int stage, int value);
  // What the stages call with their progress: OnStageProgress.
  StageProgress StageProgressToWindow();
  // The disk-full dialog of an interactive run: whether the user continues
  // with the other folder. Without a window nobody can agree, so no.
  virtual bool AskDiskFullContinue(const std::string& system_disk, int64_t free_megabytes);
  void Wait(int64_t ms);
  void CloseProcessWindow();
  void HideProcessWindow();
  // The window's failed page, whose retry button may be clicked before the
  // worker has ended.
  void ShowFailedPage(const std::string& text);
  // Makes the runner's progress window (the runner owns it), with the stage
  // weights of the packages update.json lists and an earlier run left when
  // |weigh| is set, else the default ones.
  ui::ProcessWindow* CreateProcessWindow(bool weigh = true);
  // Starts |work| on the worker and runs the window on this thread until it
  // is destroyed; then stops a running transfer or wait and joins the worker.
  void RunWindow(bool silent, std::function<void()> work);

 private:
  // What a retry sets before its run: the reporter's retry mark and the
  // package folder from the application's update.json.
  void PrepareRetryRun();
  // On the worker after its work: true to run a retry that came meanwhile,
  // false after marking the worker ended.
  bool TakeQueuedRetry();
  // The failed page was not the run's last: no retry is waiting for it.
  void ForgetFailedPage();

  // The attempts of the run: whether the new version folder is filled.
  bool InstallVersion();
  // One attempt, from a patch or from a full package: the stages from the
  // package folder to the filled version folder.
  bool Attempt(bool patch);
  // The swap and the fill, with the swap undone whatever the fill did.
  bool SwapAndFill(bool patch, const PackageInfo& package);
  void AttemptFailed(bool download_failure);
  void AttemptDiskFull(bool patch);
  // The window's last page and the run's record.
  void ShowOutcome();

  std::function<void(int64_t ms)> wait_;
  ui::ProcessWindow* window_ = nullptr;
  // Declared before the worker: the window outlives every worker call.
  std::unique_ptr<ui::ProcessWindow> owned_window_;
  std::atomic<bool> cancel_{false};
  UpgradeRun run_;
  std::atomic<bool> install_succeeded_{false};
  PackageFolderStage folders_;
  PackageDownloadStage download_;
  PackageUnpackStage unpack_;
  MasterSwapStage swap_;
  VersionFillStage fill_;
  PostInstallStage post_install_;
  std::thread worker_;
  std::atomic<bool> worker_active_{false};
  // Guards the end of the worker against a retry: a retry either sees the
  // worker active and is queued, or sees it ended and starts a new one.
  std::mutex retry_mutex_;
  bool failed_page_shown_ = false;
  bool retry_queued_ = false;
  std::function<void()> worker_end_hook_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_UPGRADE_COMMON_RUNNER_H_
