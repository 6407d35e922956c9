/*
 * Clears away what earlier updates left on the disk: download folders, and version folders that
 * are neither running nor configured. Removal is best effort: a folder that cannot be deleted is
 * logged and the next one is tried. The version cleanup first proves from the folder layout that
 * it stands in a multi-version install, and on request ends updaters running from a folder before
 * deleting it. Paths are normalised before they are compared, since the checks compare plain text.
 */
#include "pc_update_exe/runner/version_tidy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/runner/check_runner.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/os/fixed_volumes.h"
#include "platform/os/process_list.h"

namespace fs = std::filesystem;

namespace runner {

namespace {

constexpr char kLauncherProgram[] = "launcher";
constexpr char kUpdaterProgram[] = "Prandel";

// A path made absolute and cleaned of "." and ".." without following links.
std::string NormalPath(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  std::string text = absolute.lexically_normal().string();
  // Normalising keeps a trailing slash, which would break comparisons and the split at the last
  // slash: "/a/b/../c/" ends as "/a/c". The size check keeps the root "/" itself.
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

bool IsRealFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRealFile(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void DeleteResiduePackage(const std::string& update_file) {
  std::vector<std::string> folders;
  // Without the update file the folders beside it are left alone, and only the volumes are
  // searched.
  if (FileExists(update_file)) {
    std::string beside = update_file.substr(0, update_file.rfind('/'));
    folders.push_back(beside + "/package_dir");
    folders.push_back(beside + "/unzip_dir");
  }
  for (const std::string& volume : platform::os::ListFixedVolumes())
    folders.push_back(volume + "/saasstudentupdatetmp");
  for (const std::string& folder : folders) {
    // Another user's folder of that name is none of this run's residue.
    struct stat info;
    // A missing folder fails the first test and is passed over without a log line.
    if (!IsRealFolder(folder) || lstat(folder.c_str(), &info) != 0 || info.st_uid != geteuid())
      continue;
    std::error_code error;
    fs::remove_all(folder, error);
    if (error)
      UpdaterLog(kLogWarn, "DeleteResiduePackage delete dir: " + folder +
                               " errcode: " + std::to_string(error.value()));
  }
}

void DeleteOldVersionFile(bool kill_same_update_process) {
  app::MainApplication* application = app::MainApplication::GetInstance();
  std::string version_folder = NormalPath(application->program_folder_);
  size_t slash = version_folder.rfind('/');
  std::string own_name =
      slash == std::string::npos ? version_folder : version_folder.substr(slash + 1);
  // Only a version folder (its own name a dotted quad) of an install root
  // that holds the launcher and config.ini is a multi-version install.
  if (!IsDottedQuadName(own_name) || slash == std::string::npos || slash == 0) {
    UpdaterLog(kLogInfo, "CheckRunner::DeleteOldVersionFile is not muti version" + version_folder);
    return;
  }
  std::string root = version_folder.substr(0, slash);
  // Both must be regular files; a link in place of either one ends the cleanup with nothing
  // removed.
  if (!IsRealFile(root + "/" + kLauncherProgram) || !IsRealFile(root + "/config.ini")) {
    UpdaterLog(kLogInfo, "CheckRunner::DeleteOldVersionFile is not muti version" + version_folder);
    return;
  }
  std::string configured = ReadLauncherConfigVersion(root + "/config.ini");
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) {
    UpdaterLog(kLogInfo, "DeleteOldVersionFile: " + std::to_string(error.value()));
    return;
  }
  for (const fs::directory_entry& entry : entries) {
    std::string path = NormalPath(entry.path().string());
    std::string name = entry.path().filename().string();
    if (!IsRealFolder(path))
      continue;
    if (path == version_folder || (!configured.empty() && name == configured)) {
      UpdaterLog(kLogInfo, "CheckRunner::DeleteOldVersionFile not remove current version" + path);
      continue;
    }
    // Other folders of the install root, whose names are not versions, must survive.
    if (!IsDottedQuadName(name))
      continue;
    // The result is not checked: the folder is removed even when the processes could not be
    // listed.
    if (kill_same_update_process)
      KillSameUpdateProcess(path);
    std::error_code remove_error;
    fs::remove_all(path, remove_error);
    if (remove_error)
      UpdaterLog(kLogInfo, "DeleteOldVersionFile error = " + std::to_string(remove_error.value()));
    else
      UpdaterLog(kLogInfo, "CheckRunner::DeleteOldVersionFile remove" + path);
  }
}

bool KillSameUpdateProcess(const std::string& folder) {
  std::vector<platform::os::ProcessInfo> processes;
  if (platform::os::ListUserProcesses(&processes) != 0) {
    UpdaterLog(kLogInfo, "CheckRunner::KillSameUpdateProcess() CreateToolhelp32Snapshot failed");
    return false;
  }
  std::string prefix = NormalPath(folder) + "/";
  for (const platform::os::ProcessInfo& process : processes) {
    // Without a path the folder a process started from is unknown, so it is left running.
    if (process.executable.empty()) {
      UpdaterLog(kLogInfo, "CheckRunner::KillSameUpdateProcess() GetModuleFileNameExA failed :");
      continue;
    }
    size_t slash = process.executable.rfind('/');
    std::string name =
        slash == std::string::npos ? process.executable : process.executable.substr(slash + 1);
    if (name != kUpdaterProgram || process.pid == getpid())
      continue;
    if (process.executable.compare(0, prefix.size(), prefix) != 0)
      continue;
    if (platform::os::KillUserProcess(process.pid) != 0)
      UpdaterLog(kLogInfo, "CheckRunner::KillSameUpdateProcess() TerminateProcess failed :" +
                               process.executable);
  }
  // True means the process list was read; a process that could not be ended is only logged.
  return true;
}

}  // namespace runner
