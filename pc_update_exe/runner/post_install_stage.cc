#include "pc_update_exe/runner/post_install_stage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/check_runner.h"
#include "pc_update_exe/runner/descriptor_io.h"
#include "pc_update_exe/runner/desktop_entry.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/scheduled_task_utils.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/runner/version_tidy.h"
#include "pc_update_exe/util/daemon_stop_settings.h"
#include "pc_update_exe/util/detached_start.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/os/ini_file.h"
#include "platform/os/registry_store.h"

namespace runner {

namespace fs = std::filesystem;

namespace {

constexpr char kUserHive[] = "HKEY_CURRENT_USER";
constexpr char kMachineHive[] = "HKEY_LOCAL_MACHINE";
// Registry names and data are read into buffers of this many bytes.
constexpr size_t kRegBuffer = 260;

// Logs and records a failed system call of a step with its result; false.
bool FailSystemStep(int level, int code, const std::string& text, int result) {
  UpdaterLog(level, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, code, text,
                                            std::to_string(result));
  return false;
}

bool CopyUninstallKeyFromMachine(const std::string& key) {
  platform::os::RegistryStore store;
  std::vector<std::pair<std::string, std::string>> values;
  if (store.ListValues(kMachineHive, key, &values) != 0)
    return false;
  if (store.CreateKey(kUserHive, key) != 0)
    return false;
  for (const auto& value : values) {
    // Names and data that do not fit the read buffers were never copied.
    if (value.first.size() >= kRegBuffer || value.second.size() >= kRegBuffer)
      continue;
    store.SetString(kUserHive, key, value.first, value.second);
  }
  return true;
}

// The user's uninstall entry starts as a copy of the machine's when it has
// none: before anything opens the user's key, which makes it.
void CopyMissingUninstallKey() {
  const std::string key = kUninstallKeyPrefix + app::MainApplication::GetInstance()->product_reg_;
  if (platform::os::RegistryStore().KeyExists(kUserHive, key) != 0)
    CopyUninstallKeyFromMachine(key);
}

// The folder above the running version, as the uninstall entry names it.
std::string RunningInstallPath() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  std::string running = application->MapLegacyInstallDir(application->GetExeDir());
  while (running.size() > 1 && running.back() == '/')
    running.pop_back();
  size_t slash = running.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : running.substr(0, slash);
}

bool ModifyLinkPath(const std::string& link_file, const std::string& target) {
  UpdaterLog(kLogInfo, "modify icon Path : " + link_file);
  UpdaterLog(kLogInfo, "modify icon target Path : " + target);
  int result = RewriteDesktopEntryExec(link_file, target);
  if (result == 0)
    return true;
  return FailSystemStep(kLogWarn, kCodeSysCallF,
                        "runner::UpgradeCommonRunner::ModifyLinkPath modify icon error : " +
                            std::string(strerror(result)),
                        result);
}

void StartMaster(const std::string& folder, const char* which) {
  const std::string file = folder + "/" + app::MainApplication::GetInstance()->product_exe_;
  UpdaterLog(kLogInfo, std::string("UpgradeCommonRunner::UpdateThreadInner:") + which +
                           " master exe path = " + file);
  int result = StartDetached({file}, std::string(), folder);
  UpdaterLog(kLogInfo, "master result  = " + std::to_string(result));
}

}  // namespace

PostInstallStage::PostInstallStage(StageProgress progress, StageWait wait)
    : resources_(std::move(progress), std::move(wait)) {}

bool PostInstallStage::Run(const UpgradeRun& run) {
  // config.ini is the switch: until it names the new version the launcher
  // starts the running one, which must then still be able to update. So
  // only what the running version does not depend on comes before it, and
  // what hands the product over to the new version (its uninstall entry,
  // the daily task run by its updater, the service stop, the running
  // updater's new name, under which the running client no longer finds it)
  // comes after it and only once it holds. A failed switch ends the run
  // there.
  RunInstallStepHook("post-install");
  CopyMissingUninstallKey();
  UpdaterLog(kLogInfo, "ModifySystemInfo InitResourceFile: " + Flag(resources_.Run(run)));
  DeleteResiduePackage(app::MainApplication::GetInstance()->update_info_file_);
  UpdaterLog(kLogInfo, "ModifySystemInfo DeleteResiduePackage: ");
  UpdaterLog(kLogInfo, "ModifySystemInfo SaveDesktopLinkPath: " + Flag(SaveDesktopLinkPath()));
  const bool launcher_config_saved = SyncAndSaveLauncherConfig(run);
  UpdaterLog(kLogInfo, "ModifySystemInfo SaveLauncherConfig: " + Flag(launcher_config_saved));
  if (!launcher_config_saved)
    return false;
  RunInstallStepHook("config-applied");
  SaveInfoToReg();
  const bool task_handed_over = UpdateTaskScheduler();
  UpdaterLog(kLogInfo, "ModifySystemInfo UpdateTaskScheduler: " + Flag(task_handed_over));
  CloseDaemonProcess();
  UpdaterLog(kLogInfo, "ModifySystemInfo CloseDaemonProcess: ");
  // The kept daily task starts the running updater by its name: it keeps it
  // until the task is the new version's.
  if (task_handed_over)
    RenameSelf();
  return true;
}

bool PostInstallStage::SyncAndSaveLauncherConfig(const UpgradeRun& run) {
  // The new version's files reach the disk before config.ini names it, so
  // that a power cut afterwards cannot leave the launcher pointing at empty
  // files. Files the disk could not take may be lost already: config.ini
  // then keeps naming the running version, the package's own config.ini
  // included.
  // The root's file system too: the launcher and the staged config.ini lie
  // there, and it may be another than the version folder's.
  const std::string dest = DestVersionDir();
  int sync_error = 0;
  for (const std::string& path : {dest, GetInstallPath()}) {
    int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    sync_error = folder < 0 ? errno : syncfs(folder) != 0 ? errno : 0;
    if (folder >= 0)
      close(folder);
    if (sync_error != 0)
      break;
  }
  bool saved = false;
  if (sync_error == 0) {
    saved = SaveLauncherConfig(run.staged_config);
  } else {
    FailSystemStep(kLogError, kCodeSysCallF,
                   "ModifySystemInfo the new version did not reach the disk: " + dest + " " +
                       strerror(sync_error),
                   sync_error);
  }
  DiscardStagedFile(run.staged_config);
  return saved;
}

bool PostInstallStage::SaveInfoToReg() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  const std::string key = kUninstallKeyPrefix + application->product_reg_;
  platform::os::RegistryStore store;
  CopyMissingUninstallKey();
  auto set = [&](const std::string& name, const std::string& value) {
    int result = store.SetString(kUserHive, key, name, value);
    if (result == 0)
      return true;
    return FailSystemStep(
        kLogInfo, kCodeSysCallF,
        "runner::UpgradeCommonRunner::SaveInfoToReg SaveInfoToReg failed, reg = " + key + name +
            " ret = " + std::to_string(result),
        result);
  };
  const std::string dest = DestVersionDir();
  if (!set("DisplayVersion", TargetVersion()))
    return false;
  set("DisplayIcon", dest + "/" + application->product_exe_);
  set("UninstallString", dest + "/" + application->product_uninstall_);
  std::unique_ptr<UserRegKey> user_key = OpenUserRegKey(key);
  if (!QueryRegString("InstallPath", user_key.get()).empty())
    return true;
  set("InstallPath", RunningInstallPath());
  return true;
}

bool PostInstallStage::UpdateTaskScheduler() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  if (!application) {
    reporter->SetStatus(kWorkFail, kPhaseInstall, kCodeNullPtr,
                        "UpgradeCommonRunner::UpdateTaskScheduler get MainApplication error", "");
    return false;
  }
  const std::string dest = DestVersionDir();
  std::vector<std::string> argv = {dest + "/Prandel", "--action=installtask"};
  const std::string tid = reporter->tid();
  if (!tid.empty())
    argv.push_back("--tid=" + tid);
  const std::string version = TargetVersion();
  if (!version.empty())
    argv.push_back("--version=" + version);
  std::string parameters;
  for (size_t i = 1; i < argv.size(); ++i)
    parameters += (i > 1 ? " " : "") + argv[i];
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::UpdateTaskScheduler exe_path=" + argv[0] +
                           " cmd: " + parameters);
  // The old task stays when the new updater cannot be started.
  int code = qeb_update::scheduled_task_utils::HandOverScheduledTasks(
      application->task_name_, [&] { return StartDetached(argv, std::string(), dest); });
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::UpdateTaskScheduler result=" + std::to_string(code));
  if (code != 0) {
    reporter->SetStatus(
        kWorkFail, kPhaseInstall, kCodeSysCallF,
        "UpgradeCommonRunner::UpdateTaskScheduler error ,ret = " + std::to_string(code),
        std::to_string(code));
    return false;
  }
  return true;
}

bool PostInstallStage::SaveDesktopLinkPath() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  return ModifyLinkPath(PublicDesktopPath() + "/" + application->product_reg_ + ".desktop",
                        GetInstallPath() + "launcher");
}

bool PostInstallStage::SaveLauncherConfig(const std::string& package_config) {
  app::MainApplication* application = app::MainApplication::GetInstance();
  const std::string ver = TargetVersion();
  const std::string name = application->product_exe_;
  const std::string path = application->MapLegacyInstallDir(application->GetInstallBaseDir());
  const std::string root = GetInstallPath();
  const std::string target = root + "config.ini";
  UpdaterLog(kLogInfo, "ver: " + ver + "name: " + name + "path: " + path);
  std::string contents;
  int result =
      platform::os::ReadIniFile(package_config.empty() ? target : package_config, &contents);
  std::string rewritten;
  if (result == 0)
    result = platform::os::RewriteIniStrings(contents, "version",
                                             {{"ver", ver}, {"name", name}, {"path", path}},
                                             &rewritten);
  // The launcher of every account of a shared install reads config.ini:
  // it keeps the mode it had, but as every installed file without write
  // access for the group or others, since the launcher starts the program
  // config.ini names. A link in its place is replaced by a file of its own,
  // readable by all.
  struct stat info;
  const mode_t mode = lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                          ? InstalledMode(info.st_mode)
                          : 0644;
  std::string staged;
  if (result == 0)
    result = StageContents(rewritten, target, mode, &staged);
  if (result == 0) {
    RunInstallStepHook("config-staged");
    result = PutStagedFile(staged, target);
    if (result != 0)
      DiscardStagedFile(staged);
  }
  if (result != 0)
    return FailSystemStep(kLogError, kCodeRepfileF,
                          "SaveLauncherConfig failed: " + std::string(strerror(result)), result);
  // The new name itself reaches the disk.
  FlushFolder(root);
  return true;
}

void PostInstallStage::CloseDaemonProcess() {
  const DaemonStopSettings& settings = GetDaemonStopSettings();
  const std::string& tn = app::MainApplication::GetInstance()->product_tn_;
  const std::pair<const std::string*, const std::string*> pairs[] = {
      {&settings.first_product_id, &settings.first_unit},
      {&settings.second_product_id, &settings.second_unit},
  };
  for (const auto& pair : pairs) {
    if (pair.first->empty() || pair.second->empty() || *pair.first != tn)
      continue;
    int result = StartDetached({settings.systemctl_path, "--user", "stop", *pair.second});
    if (result != 0)
      UpdaterLog(kLogWarn,
                 "CloseDaemonProcess stop " + *pair.second + " failed: " + std::to_string(result));
  }
}

bool PostInstallStage::RenameSelf() {
  const std::string self = app::MainApplication::GetInstance()->GetExePath();
  // A file of that name beside the client is never replaced: it may be the
  // user's. The updater then keeps its name.
  const std::string renamed = self + ".exe";
  std::error_code error;
  if (int result = RenameNoReplace(self, renamed))
    error = std::error_code(result, std::generic_category());
  if (error) {
    std::string text = "RenameSelf Failed: " + error.message();
    UpdaterLog(kLogError, text);
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text, "");
    return false;
  }
  UpdaterLog(kLogInfo, "RenameSelf");
  return true;
}

void StartDestMaster() {
  StartMaster(DestVersionDir(), "dest");
}

void StartCurrentMaster() {
  StartMaster(app::MainApplication::GetInstance()->program_folder_, "current");
}

}  // namespace runner
