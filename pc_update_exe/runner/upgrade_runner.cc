/*
 * Runs an accepted upgrade in two steps. Initialize reads the stored update.json, records the
 * attempt in the history and fills the run's package fields; Run then starts the update worker
 * through RunWindow and turns its outcome into the exit code. Initialize has to succeed first, as
 * the worker works from the fields it sets.
 */
#include "pc_update_exe/runner/upgrade_runner.h"

#include <filesystem>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/util/updater_log.h"

namespace runner {

// The worker's lambda in Run captures this, so the thread has to end before the object does.
UpgradeRunner::~UpgradeRunner() {
  CancelAndJoin();
}

bool UpgradeRunner::Initialize() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  UpdaterLog(kLogInfo, "UpgradeRunner:start upgrade");
  app::UpdateInfoManager* manager = application->GetUpdateInfoManager();
  // The check stored update.json; this run fetches none of its own.
  if (!manager->ParseUpdateInfo(application->update_info_file())) {
    UpdaterLog(kLogError, "ParseUpdateInfo failed");
    reporter->Report();
    return false;
  }
  // The history is saved before the package folder is checked, so a run that fails below has still
  // recorded its day and cleared the cancel mark.
  HistoryConfig* history = application->GetHistoryConfig();
  history->SetLastUpgradeTime(HistoryConfig::Today());
  history->Save();
  history->SetCancelled(false);
  history->Save();
  UpdaterLog(kLogInfo, "UpgradeRunner::Initialize() SetUserCancelled: false");
  run().local_package_dir =
      std::filesystem::path(application->update_info_file()).parent_path().string();
  if (run().local_package_dir.empty()) {
    UpdaterLog(kLogError, "UpgradeRunner init local_package_dir_ empty");
    reporter->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeAppInitF,
                        "UpgradeRunner init local_package_dir_ empty!", "");
    return false;
  }
  run().package_exists = manager->FindDownloadedPackage();
  run().existing_package_dir = manager->package_folder();
  return true;
}

int UpgradeRunner::Run() {
  UpdaterLog(kLogInfo, "UpgradeRunner Run start");
  ui::ProcessWindow* window = CreateProcessWindow();
  RunWindow(false, [this] { UpdateThreadInner(std::string()); });
  if (window->closed_by_user())
    return 4;
  return install_succeeded() ? 0 : 1;
}

}  // namespace runner
