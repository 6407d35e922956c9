// The post-install stage, after a filled version folder: the steps that make
// the system use it (registry entry, caches, scheduled task, desktop entry,
// the launcher's config.ini, the service stop, the updater's own name), and
// the starts of the new or the running client.
#ifndef PC_UPDATE_EXE_RUNNER_POST_INSTALL_STAGE_H_
#define PC_UPDATE_EXE_RUNNER_POST_INSTALL_STAGE_H_

#include <string>

#include "pc_update_exe/runner/resource_cache_stage.h"
#include "pc_update_exe/runner/upgrade_run.h"

namespace runner {

class PostInstallStage {
 public:
  PostInstallStage(StageProgress progress, StageWait wait);

  // All the steps, in order: the caches, the download folders' removal and
  // the desktop entry, then the launcher's config.ini, then the uninstall
  // entry, the daily task, the service stop and the updater's own name.
  // Answers false when config.ini could not be written: the launcher still
  // starts the old version, so the run has failed, and none of the steps
  // after it ran, so the old version still updates. The other steps only
  // log and record.
  bool Run(const UpgradeRun& run);

  bool SaveInfoToReg();
  ResourceCacheStage& resources() { return resources_; }
  bool UpdateTaskScheduler();
  bool SaveDesktopLinkPath();
  // ver, name and path set in config.ini, on the package's config.ini
  // |package_config| (a staged copy; "" for none) or else on the root's own,
  // put in place by one rename of a synced file that keeps the mode
  // config.ini had (0644 for a new one). False (recorded as repfile_f) when
  // it failed, and config.ini is then as it was.
  bool SaveLauncherConfig(const std::string& package_config = std::string());
  void CloseDaemonProcess();
  bool RenameSelf();

 private:
  // config.ini, once the new version's files have reached the disk; the
  // package's staged config.ini is gone afterwards either way.
  bool SyncAndSaveLauncherConfig(const UpgradeRun& run);

  ResourceCacheStage resources_;
};

// The client of the target version, or of the running one.
void StartDestMaster();
void StartCurrentMaster();

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_POST_INSTALL_STAGE_H_
