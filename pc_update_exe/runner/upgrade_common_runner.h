// The common part of the runners that install a new client version: the
// state of one upgrade run and the steps after a filled version folder that
// make the system use it (registry entry, caches, scheduled task, desktop
// entry, the launcher's config.ini, the service stop, the updater's own name)
// and the starts of the client.
#ifndef PC_UPDATE_EXE_RUNNER_UPGRADE_COMMON_RUNNER_H_
#define PC_UPDATE_EXE_RUNNER_UPGRADE_COMMON_RUNNER_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc_update_exe/downloader/http_connection.h"
#include "pc_update_exe/runner/main_runner.h"
#include "pc_update_exe/ui/process_window.h"

namespace platform {
namespace base {
class Sleeper;
}
}  // namespace platform

struct PackageFileItem;
struct PackageInfo;

namespace runner {

class UpgradeCommonRunner : public MainRunner,
                            public downloader::HttpConnection::Client,
                            public ui::ProcessWindow::ProcessCallBack {
 public:
  // The progress stages of an upgrade, as the progress window weighs them.
  enum Stage {
    kStagePatchDownload = 1,
    kStagePatchUnzip = 2,
    kStagePatchMerge = 3,
    kStageFullDownload = 4,
    kStageFullUnzip = 5,
    kStageFullReplace = 6,
    kStageResInit = 7,
  };

  UpgradeCommonRunner();
  // Joins the worker: nothing of a run outlives its runner. A runner whose
  // overrides the worker calls joins it in its own destructor first.
  ~UpgradeCommonRunner() override;

  // The upgrade: a patch attempt, then a full one if it failed, then the
  // post-install steps and the run's record. Runs on the worker thread.
  void UpdateThreadInner(const std::string& ignored);
  bool PatchMethodUpdate();
  bool FullMethodUpdate();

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

  // The first half of an attempt before the download: takes the package
  // record into the run, checks the disks and sets package_dir and unzip_dir.
  // false when there is no room (the failure is recorded).
  bool PrepareAttempt(const PackageInfo& package);
  bool CheckAndFindPackageDir();
  std::string FindFreeDiskPackageDir();
  // Megabytes free for the caller on the file system of |path|; 0 for an
  // empty path or when it cannot be measured.
  int64_t GetDiskFreeSpaceSize(const std::string& path);
  bool ReportInstallDiskSpaceError(int64_t free_megabytes);
  bool CreateUpdatePackageDir();
  // Whether the run's folder, package_dir and unzip_dir are the user's own
  // and writable by no one else; records the refusal otherwise.
  bool CheckPackageFolders();

  // The download half of the package step: 0 when the package file is there
  // with its MD5, 9 when every URL failed, 10 when the MD5 differs (the file
  // is then deleted). A silent run holds the "update_download" marker of
  // the product from before the first request until the check ends.
  int DownloadPackageFile(const PackageInfo& package);
  // The whole package step: the download half, then the unzip into
  // unzip_dir and the read of the package's file list into |package|.
  // 0 done, 3 file list unreadable, 8 unzip failed, 9 download failed,
  // 10 MD5 mismatch.
  int DownloadUpdatePackage(PackageInfo* package);
  bool Unzip(const std::string& zip, const std::string& folder);

  // One file, at most six attempts alternating the two connections, with
  // growing waits (3 to 8 s) that a cancel cuts short.
  bool DownloadInner(const std::string& url, const std::string& dest_file);

  // Stops the run: a running transfer fails at once, a wait ends, and no
  // further attempt starts. Safe from any thread.
  void Cancel();
  bool cancelled() const { return cancel_.load(); }
  // For a connection a concrete runner makes: a cancel stops its transfer too.
  const std::atomic<bool>* cancel_flag() const { return &cancel_; }
  // The run's curl connection, which the silent runner's fetch shares.
  downloader::HttpConnection* curl_connection() { return curl_connection_.get(); }

  // downloader::HttpConnection::Client
  void OnDownloadProgress(int percent) override;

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

  // Swaps the running version's client program for a copy of the updater
  // (enable) and back (disable). Enable needs the client there and no earlier
  // "<client>.old"; every rename is checked, the copy lands under a temporary
  // name first, and a failed copy puts the client back. A failure is recorded
  // (no_file_dir or repfile_f) and answers false.
  bool ReplaceMasterFile(bool enable);

  // Filling the new version folder from unzip_dir: every file of a full
  // package, or a patch package item by item against the running version.
  // Root files ("launcher", a changed "config.ini") are staged beside their
  // targets and put in place only when every item succeeded.
  bool DoReplaceFile(const PackageInfo& package, std::string* reason);
  bool DoDeliverFileInner(const PackageInfo& package, const std::string& dest, int* counter);
  bool DoMergePatchFile(const PackageInfo& package, std::string* reason);
  bool DoMergePatchFileInner(const PackageInfo& package, const std::string& dest, int* counter);
  bool RunCourgetteMergeFile(const std::string& old_file,
                             const std::string& patch_file,
                             const std::string& new_file,
                             const PackageFileItem& item);
  bool DeliverPatchItem(const std::string& source,
                        const std::string& destination,
                        const PackageFileItem& item);
  bool MergeLauncherFile(const std::string& source, const PackageFileItem& item);

  // The post-install steps, all of them in order. Answers false when the
  // launcher's config.ini could not be written: the launcher still starts the
  // old version, so the run has failed. The other steps only log and record.
  bool ModifySystemInfo();

  bool SaveInfoToReg();
  bool CopyUninstallKeyFromMachine(const std::string& key);
  bool InitResourceFile();
  bool TryMoveCacheFile();
  bool CopyCacheFile(std::string* message);
  // Entries of the tree that are not folders; 0 for a missing folder.
  static int CountFiles(const std::string& folder);
  bool CopyCacheTree(const std::string& source,
                     const std::string& destination,
                     int total,
                     int* done,
                     std::string* message);
  bool UpdateTaskScheduler();
  bool SaveDesktopLinkPath();
  bool ModifyLinkPath(const std::string& link_file, const std::string& target);
  // One atomic write of ver, name and path; false (recorded as repfile_f)
  // when it failed, and config.ini is then as it was.
  bool SaveLauncherConfig();
  void CloseDaemonProcess();
  bool RenameSelf();
  void StartDestMaster();
  void StartCurrentMaster();

  // The target version of the update information and its folder.
  std::string TargetVersion() const;
  std::string DestVersionDir() const;
  // The data folder's caches of extensions and local pages.
  std::string ExtensionsCacheDir() const;
  std::string LocalPagesCacheDir() const;

  // The fixed waits (500 ms before each cache move or copy); tests shorten
  // them.
  void set_wait_for_testing(std::function<void(int64_t ms)> wait) { wait_ = std::move(wait); }
  // The waits between download attempts; null restores the real one.
  void set_sleeper_for_testing(platform::base::Sleeper* sleeper);
  // The resolver's address of a host; the real one is the process's HttpDNS.
  void set_address_lookup_for_testing(downloader::AddressLookup lookup) {
    lookup_ = std::move(lookup);
  }
  // Called on the worker after its work, before it ends or takes up a retry
  // that came meanwhile; set before the worker starts.
  void set_worker_end_hook_for_testing(std::function<void()> hook) {
    worker_end_hook_ = std::move(hook);
  }

  // State of the run, set by the concrete runner.
  std::string local_package_dir_;
  // Where an earlier run left a complete package.
  std::string existing_package_dir_;
  std::string package_url_;
  std::string package_md5_;
  std::string package_dir_;
  std::string unzip_dir_;
  std::string master_exe_name_;
  std::string product_url_;
  bool silent_ = false;
  // Written by the worker, read by the window's callbacks.
  std::atomic<bool> install_succeeded_{false};
  bool package_exists_ = false;
  int32_t download_need_bytes_ = 1024;
  int32_t install_need_bytes_ = 700;
  bool only_download_ = false;
  bool retried_with_full_ = false;
  std::string install_disk_path_;
  // 1 during a patch attempt, 0 during a full one.
  int32_t update_mode_ = 1;

 protected:
  // A progress value of a stage, to the window with the "kProgressTip" text.
  virtual void OnStageProgress(int stage, int value);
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
  // Copies |source| to a new temporary file beside |target| and keeps it for
  // ApplyStagedRootFiles: 0, kCopyMd5Mismatch when the copied bytes do not
  // have |expected_md5| (when not empty), or an errno value. |md5| (may be
  // null) gets the MD5 of the copied bytes.
  int StageRootFile(const std::string& source,
                     const std::string& target,
                     const std::string& expected_md5 = std::string(),
                     std::string* md5 = nullptr);
  // Drops the staged root file of |target|.
  void DiscardStagedRootFile(const std::string& target);
  // Whether every program the package lists, and the staged launcher, can
  // run in the filled version folder |dest|; records the failure otherwise.
  bool CheckVersionPrograms(const PackageInfo& package, const std::string& dest);
  bool ApplyStagedRootFiles();
  void DiscardStagedRootFiles();
  // Runs a file list to its end, staging root files, and applies or discards
  // them by the result.
  bool FillVersionFolder(bool patch, const PackageInfo& package, std::string* reason);

  // What a retry sets before its run: the reporter's retry mark and the
  // package folder from the application's update.json.
  void PrepareRetryRun();
  // On the worker after its work: true to run a retry that came meanwhile,
  // false after marking the worker ended.
  bool TakeQueuedRetry();
  // The failed page was not the run's last: no retry is waiting for it.
  void ForgetFailedPage();

  bool MethodUpdate(bool patch);
  void AttemptFailed(bool download_failure);
  void AttemptDiskFull(bool patch);

  std::function<void(int64_t ms)> wait_;
  ui::ProcessWindow* window_ = nullptr;
  // Declared before the worker: the window outlives every worker call.
  std::unique_ptr<ui::ProcessWindow> owned_window_;
  std::thread worker_;
  std::atomic<bool> worker_active_{false};
  // Guards the end of the worker against a retry: a retry either sees the
  // worker active and is queued, or sees it ended and starts a new one.
  std::mutex retry_mutex_;
  bool failed_page_shown_ = false;
  bool retry_queued_ = false;
  std::function<void()> worker_end_hook_;
  // The bytes the package being unzipped may hold (0: no limit).
  uint64_t unzip_limit_bytes_ = 0;
  // (staged file, target) of the root files of the running install.
  std::vector<std::pair<std::string, std::string>> staged_root_files_;
  std::atomic<bool> cancel_{false};
  std::unique_ptr<platform::base::Sleeper> real_sleeper_;
  platform::base::Sleeper* sleeper_;
  downloader::AddressLookup lookup_;
  // Odd attempts go through the first, even ones through the second.
  std::unique_ptr<downloader::HttpConnection> win_connection_;
  std::unique_ptr<downloader::HttpConnection> curl_connection_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_UPGRADE_COMMON_RUNNER_H_
