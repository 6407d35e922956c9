// The check: ask the update service for a newer client, store the answer and
// tell the client window when an update is due or the user asked.
#ifndef PC_UPDATE_EXE_RUNNER_CHECK_RUNNER_H_
#define PC_UPDATE_EXE_RUNNER_CHECK_RUNNER_H_

#include <memory>
#include <string>

#include "pc_update_exe/downloader/http_connection.h"
#include "pc_update_exe/runner/main_runner.h"

namespace runner {

class CheckRunner : public MainRunner {
 public:
  CheckRunner();
  ~CheckRunner() override;

  bool Initialize() override;
  int Run() override;

  bool DownloadUpdateInfo();
  bool ParseUpdateJson();
  bool SendUpgradeInfoToMaster();
  void UpdateHistoryConfigAfterSendMessage();
  void InstallTask();

  // The notice text of the current state.
  std::string BuildNoticeText() const;

  // Tests replace the connection maker and the resolver lookup.
  void set_connection_factory(std::function<std::unique_ptr<downloader::HttpConnection>()> factory) {
    connection_factory_ = std::move(factory);
  }
  void set_address_lookup(downloader::AddressLookup lookup) { lookup_ = std::move(lookup); }

  bool need_update() const { return need_update_; }
  bool is_manual() const { return is_manual_; }

 private:
  std::string current_version_;
  std::string target_version_;
  std::string update_file_;
  std::string content_;
  bool is_manual_ = false;
  bool is_force_update_ = false;
  bool need_update_ = false;
  bool package_exist_ = false;
  bool custom_update_ = false;
  std::unique_ptr<downloader::HttpConnection> connection_;
  std::function<std::unique_ptr<downloader::HttpConnection>()> connection_factory_;
  downloader::AddressLookup lookup_;
};

// Starts ping and traceroute for |host| (by absolute path, the host as one
// argument) with their output appended to files in the log folder. A missing
// tool is logged and skipped; an invalid host starts nothing. The outputs of
// the earliest diagnoses go: a few of the newest are kept.
void RunNetworkDiagnosis(const std::string& host);

// The version config.ini names in its [version] section ("ver"); empty when
// there is none.
std::string ReadLauncherConfigVersion(const std::string& config_ini);

// Whether a folder name is exactly four runs of digits joined by dots.
bool IsDottedQuadName(const std::string& name);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_CHECK_RUNNER_H_
