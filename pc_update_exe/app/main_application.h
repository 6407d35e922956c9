// The updater's one application object: command line, log, single instance,
// configuration files, resolver start-up, and the paths every runner reads.
#ifndef PC_UPDATE_EXE_APP_MAIN_APPLICATION_H_
#define PC_UPDATE_EXE_APP_MAIN_APPLICATION_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc_update_exe/app/history_config.h"
#include "pc_update_exe/app/update_info_manager.h"

namespace platform {
namespace os {
class NamedLock;
}
}  // namespace platform

namespace app {

struct ThirdpartyApp {
  std::string type;
  std::string name;
  std::string ext;
  bool critical = false;
};

class MainApplication {
 public:
  static MainApplication* GetInstance();

  MainApplication();
  ~MainApplication();

  // The start-up; false ends the run with -1.
  bool Initalize(const std::vector<std::string>& arguments);

  bool ParseConfig();
  bool ParseAppConfig();
  void KillResidualParentProcess();

  std::string update_info_file() const { return update_info_file_; }
  std::string current_version() const { return current_version_; }
  std::string product_exe() const { return product_exe_; }
  std::string update_info_url() const { return update_info_url_; }
  std::string product_reg() const { return product_reg_; }
  std::string product_tn() const { return product_tn_; }
  std::string cache_dir() const { return cache_dir_; }
  std::string window_title_name() const { return window_title_name_; }

  UpdateInfoManager* GetUpdateInfoManager();
  HistoryConfig* GetHistoryConfig();
  std::string GetHistoryFilePath() const;
  // The running program's folder with a trailing '/'.
  std::string GetExeDir() const;
  std::string GetExePath() const;
  std::string GetInstallBaseDir() const;
  std::string MapLegacyInstallDir(const std::string& path) const;
  static std::string GetFileVersion(const std::string& file);

  // Fields the runners read directly.
  std::string mode_ = "auto";
  std::string action_ = "checkupdate";
  std::string cache_dir_;
  std::string task_version_;
  std::string task_name_;
  std::string update_info_file_;
  std::string current_version_;
  // Prandel's own file version, read once at start-up (the read goes through
  // the whole program file).
  std::string own_version_;
  std::string update_info_url_;
  std::string product_exe_;
  std::string product_name_;
  std::string product_desc_;
  std::string product_reg_;
  std::string product_tn_;
  std::string product_inst_name_;
  std::string product_uninstall_;
  std::string product_report_url_;
  std::string product_log_upload_url_;
  std::string sls_log_project_name_;
  std::string window_title_name_ = "marovel";
  std::string language_ = "ch";
  std::vector<ThirdpartyApp> thirdparty_apps_;
  bool master_is_running_ = false;
  bool is_student_ = true;
  bool is_online_ = false;

  // What the start-up repair of an interrupted install did, for the log.
  std::string restore_note_;

  // The program folder (no trailing '/'); tests of single parts set it.
  std::string program_folder_;

  // Whether this run is the product's one updater (it holds the lock).
  bool holds_instance_lock() const { return instance_lock_ != nullptr; }

 private:
  bool ParseCommandLine(const std::vector<std::string>& arguments);

  std::unique_ptr<UpdateInfoManager> update_info_manager_;
  std::once_flag history_config_once_;
  std::unique_ptr<HistoryConfig> history_config_;
  std::unique_ptr<platform::os::NamedLock> instance_lock_;
};

// A tn names folders, files and locks: only [A-Za-z0-9_-].
bool IsValidTn(const std::string& tn);

// The user's data folder of the updater when no --path names another.
std::string DefaultCacheDir();

// Reads app.json of |program_folder| into the process's core settings (the
// built-in overrides included) and the updater's limits, before anything
// else runs. Failures are left to ParseAppConfig. Answers Prandel's own file
// version (empty when it has none).
std::string LoadSettingsFromAppJson(const std::string& program_folder);

// The whole run: the process's exit code.
int RunPrandel(const std::vector<std::string>& arguments);

}  // namespace app

#endif  // PC_UPDATE_EXE_APP_MAIN_APPLICATION_H_
