/*
 * Works out the install folders of an upgrade and makes its removals. Both folder lookups end in
 * the legacy rule, so a path under the old install folder is redirected whether it was stored or
 * derived. DeletePath records and renames a folder before emptying it, and DeleteHistoryFile
 * removes through it.
 */
#include "pc_update_exe/runner/upgrade_paths.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/staged_file_record.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/os/folders.h"

namespace runner {

namespace fs = std::filesystem;

const char kUninstallKeyPrefix[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kLegacyInstallFolder[] = "C:/Program Files (x86)/pellorin_sk";

std::string ApplyLegacyInstallRule(const std::string& path,
                                   bool is_student,
                                   const std::string& local_app_data,
                                   const std::string& leaf) {
  if (is_student)
    return path;
  std::string forward = path;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  if (forward.find(kLegacyInstallFolder) == std::string::npos)
    return path;
  return local_app_data + "/pellorin_sk/" + leaf;
}

std::string GetDestVersionDir(const std::string& target_version) {
  app::MainApplication* application = app::MainApplication::GetInstance();
  return ApplyLegacyInstallRule(application->GetInstallBaseDir() + "/" + target_version,
                                application->is_student_, platform::os::GetLocalAppDataFolder(),
                                target_version);
}

std::string GetInstallPath() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  std::string path;
  std::unique_ptr<UserRegKey> key = OpenUserRegKey(kUninstallKeyPrefix + application->product_reg_);
  if (key)
    path = QueryRegString("InstallPath", key.get());
  if (path.empty()) {
    std::string running = application->program_folder_;
    size_t slash = running.rfind('/');
    path = slash == std::string::npos || slash == 0 ? "/" : running.substr(0, slash);
  }
  path = ApplyLegacyInstallRule(path, application->is_student_,
                                platform::os::GetLocalAppDataFolder(), std::string());
  // With the empty leaf the legacy rule's result already ends in "/", so none is added twice.
  if (path.empty() || path.back() != '/')
    path += "/";
  return path;
}

int DeletePath(const std::string& path) {
  struct stat info;
  // lstat looks at the link itself: a link to a folder takes the file branch below, and a dangling
  // link still counts as present.
  if (path.empty() || lstat(path.c_str(), &info) != 0)
    return 0;
  std::error_code error;
  if (!S_ISDIR(info.st_mode)) {
    fs::remove(path, error);
    return error.value();
  }
  // Trailing slashes go first, since a suffix added after one would name an entry inside the
  // folder, not beside it. A lone "/" is kept.
  std::string target = path;
  while (target.size() > 1 && target.back() == '/')
    target.pop_back();
  // The folder leaves its name at once for a new name beside it, recorded
  // before it exists, and is removed there; a kill midway leaves a folder
  // of that recorded name, which the next start removes. Without the record
  // it is removed in place.
  std::string aside;
  const bool moved = MoveAsideUnderFreshName(target, kDeletingInfix, true, &aside) == 0;
  if (moved) {
    target = aside;
    RunInstallStepHook("delete-moved");
  }
  // remove_all removes links themselves, never what they point to.
  fs::remove_all(target, error);
  // The record of the new name is dropped only after a complete removal; on an error it stays, so
  // the next start can find the rest.
  if (error)
    UpdaterLog(kLogWarn, "DeletePath " + path + " failed: " + error.message());
  else if (moved)
    ForgetStagedName(aside, false);
  return error.value();
}

void DeleteHistoryFile() {
  std::string history = app::MainApplication::GetInstance()->GetHistoryFilePath();
  struct stat info;
  if (!history.empty() && lstat(history.c_str(), &info) == 0)
    DeletePath(history);
}

}  // namespace runner
