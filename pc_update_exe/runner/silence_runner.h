// The silent update of the daily task: fetches update.json, then tells the
// running client, upgrades hidden when the update asks for it and no client
// window is open, or only downloads when the program is not installed in the
// user's local application data folder.
//
// The progress window comes with the updater's windows. Until then a runner
// has none and skips every window call, as a run without a window does: Run
// starts the worker and, with no message loop to wait for, waits for the
// worker itself.
#ifndef PC_UPDATE_EXE_RUNNER_SILENCE_RUNNER_H_
#define PC_UPDATE_EXE_RUNNER_SILENCE_RUNNER_H_

#include <memory>
#include <string>

#include "pc_update_exe/runner/upgrade_common_runner.h"

namespace runner {

// --action=silent.
class SilenceRunner : public UpgradeCommonRunner {
 public:
  SilenceRunner();
  ~SilenceRunner() override;
  bool Initialize() override;
  // 0 installed or handed on, 1 failed, 3 nothing to install, 5 not a
  // version folder.
  int Run() override;

  bool DownloadFile(const std::string& url, const std::string& dest_file);
  bool IsAutoUpdateEnabled();
  bool CheckMutiDirNeedUpdate();
  bool ParseUpdateJson();
  // Tells the client window; true when the window took the notice.
  bool SendUpgradeInfoToMaster();
  // The hidden upgrade (or download only); 0 when installed, else -1.
  int BeginToUpgrade();
  bool IsInstalledInLocalAppData();
  // The download-only worker, and its loop: 0, 9, 10 or 26.
  void DownloadPackage();
  int DownloadLoop();

  // The notice text of the current state.
  std::string BuildNoticeText() const;

  bool need_update() const { return need_update_; }
  void set_fetch_address_lookup(downloader::AddressLookup lookup) {
    fetch_lookup_ = std::move(lookup);
  }

 private:
  std::string current_version_;
  std::string target_version_;
  std::string content_;
  std::string update_info_url_;
  std::string update_file_;
  const bool is_manual_ = true;
  bool is_force_update_ = false;
  bool silent_strategy_ = false;
  bool need_update_ = false;
  std::unique_ptr<downloader::HttpConnection> connection_;
  downloader::AddressLookup fetch_lookup_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_SILENCE_RUNNER_H_
