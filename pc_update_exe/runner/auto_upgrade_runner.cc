/*
 * Runs an automatic upgrade: a worker fetches the update information, parses it, compares versions
 * and goes on to the update only when the target is newer, while Run shows the window and turns
 * the outcome into a result code. Initialize must come before Run, since it sets the current
 * version and the file path that the worker uses. Failures are recorded in the shared
 * RunDataReporter along the way.
 */
#include "pc_update_exe/runner/auto_upgrade_runner.h"

#include <unistd.h>

#include <filesystem>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/downloader/http_connection_curl.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/update_info_fetch.h"
#include "pc_update_exe/runner/update_notice.h"
#include "pc_update_exe/ui/ui_settings.h"
#include "pc_update_exe/util/updater_log.h"

namespace runner {

AutoUpgradeRunner::AutoUpgradeRunner() : fetch_lookup_(downloader::DefaultAddressLookup()) {}

// The worker's function uses members of this class, so it has to be stopped here, before they are
// destroyed; a base destructor would run too late.
AutoUpgradeRunner::~AutoUpgradeRunner() {
  CancelAndJoin();
}

bool AutoUpgradeRunner::Initialize() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  UpdaterLog(kLogInfo, "UpgradeRunner:start upgrade");
  current_version_ = application->current_version();
  update_file_ = application->update_info_file();
  // A stale answer must not stand in for the one this run fetches.
  unlink(update_file_.c_str());
  return true;
}

int AutoUpgradeRunner::Run() {
  UpdaterLog(kLogInfo, "UpgradeRunner Run start");
  // Weighed before this run's update.json is read.
  ui::ProcessWindow* window = CreateProcessWindow();
  RunWindow(false, [this] { AutoUpgradeThread(); });
  // The order decides the result: a window closed by the user gives 4 even if no update was needed
  // or the install had succeeded.
  if (window->closed_by_user())
    return 4;
  if (!need_update_)
    return 3;
  return install_succeeded() ? 0 : 1;
}

void AutoUpgradeRunner::AutoUpgradeThread() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  app::UpdateInfoManager* manager = application->GetUpdateInfoManager();
  // The file is parsed only if the fetch succeeded. DownloadUpdateInfo merely records its
  // empty-address failure, so the Report below is what tries to send it.
  if (!DownloadUpdateInfo() || !manager->ParseUpdateInfo(update_file_)) {
    reporter->Report();
    // The failed page, whatever an earlier attempt did: the window must not
    // stay on its progress page with nothing running.
    ShowFailedPage(ui::UISettings::GetText("kUpgradeFail"));
    return;
  }
  HistoryConfig* history = application->GetHistoryConfig();
  history->SetLastUpgradeTime(HistoryConfig::Today());
  history->Save();
  history->SetCancelled(false);
  history->Save();
  UpdaterLog(kLogInfo, "UpgradeRunner::Initialize() SetUserCancelled: false");
  // A path such as "/data/up/update.json" gives "/data/up", while a bare "update.json" has no
  // parent and gives an empty text, which ends the run below.
  run().local_package_dir = std::filesystem::path(update_file_).parent_path().string();
  if (run().local_package_dir.empty()) {
    reporter->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeNoFileDir,
                        "AutoUpgradeRunner::Run download dir no exists", "");
    CloseProcessWindow();
    return;
  }
  target_version_ = manager->version();
  run().package_exists = manager->FindDownloadedPackage();
  run().existing_package_dir = manager->package_folder();
  // A negative comparison means the current version is older; an equal or newer one needs no
  // update.
  need_update_ = CompareVersion(current_version_, target_version_) < 0;
  reporter->SetUpdateFlag(need_update_);
  // Nothing newer: the window closes and the run ends with result 3.
  if (!need_update_) {
    CloseProcessWindow();
    return;
  }
  UpdateThreadInner(std::string());
}

bool AutoUpgradeRunner::DownloadUpdateInfo() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  UpdaterLog(kLogInfo, "DownloadUpdateInfo():start downloading update.json");
  const std::string url = application->update_info_url();
  if (url.empty()) {
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeIllegJson,
                                              "update url empty", "");
    return false;
  }
  // The connection is made on first use and kept for later calls. It shares the runner's cancel
  // flag, so cancelling the run can also abort a fetch in progress.
  if (!connection_) {
    connection_ = std::make_shared<downloader::HttpConnectionCurl>(fetch_lookup_);
    connection_->set_abort_flag(cancel_flag());
  }
  return FetchUpdateInfo(this, connection_.get(), fetch_lookup_, url, update_file_,
                         kAutoUpgradeFetchTexts);
}

}  // namespace runner
