// The automatic upgrade: fetches update.json itself, then installs a newer
// version.
//
// The progress window comes with the updater's windows. Until then a runner
// has none and skips every window call, as a run without a window does: Run
// starts the worker and, with no message loop to wait for, waits for the
// worker itself.
#ifndef PC_UPDATE_EXE_RUNNER_AUTO_UPGRADE_RUNNER_H_
#define PC_UPDATE_EXE_RUNNER_AUTO_UPGRADE_RUNNER_H_

#include <memory>
#include <string>

#include "pc_update_exe/runner/upgrade_common_runner.h"

namespace runner {

// --action=autoupgrade.
class AutoUpgradeRunner : public UpgradeCommonRunner {
 public:
  AutoUpgradeRunner();
  ~AutoUpgradeRunner() override;
  bool Initialize() override;
  // 0 installed, 1 failed, 3 nothing to install.
  int Run() override;

  // The worker: fetch and parse update.json, then the upgrade when the target
  // is newer.
  void AutoUpgradeThread();
  bool DownloadUpdateInfo();

  bool need_update() const { return need_update_; }
  // Tests replace the resolver lookup of the fetch.
  void set_fetch_address_lookup(downloader::AddressLookup lookup) {
    fetch_lookup_ = std::move(lookup);
  }

 private:
  std::string update_file_;
  std::string current_version_;
  std::string target_version_;
  bool need_update_ = false;
  std::shared_ptr<downloader::HttpConnection> connection_;
  downloader::AddressLookup fetch_lookup_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_AUTO_UPGRADE_RUNNER_H_
