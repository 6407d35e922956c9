/*
 * Decides which folder receives the download and which the unpacked files, and refuses the run
 * when space is short. Prepare copies the package record into the run and calls CheckAndFind,
 * which measures the disks and turns to MoveDownload when the download disk is too small; that may
 * adopt a folder from FindFreeDiskPackageDir. The subfolder paths are derived only afterwards,
 * from whichever folder was chosen. CreateFolders and CheckFolders work on those paths, so Prepare
 * has to come before them. The UpgradeRun carries all results, while the stage itself keeps just
 * its two callbacks.
 */
#include "pc_update_exe/runner/package_folder_stage.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/os/fixed_volumes.h"
#include "platform/os/mount_point.h"

namespace runner {

namespace fs = std::filesystem;

namespace {

// Only sets the status; sending it is left to the caller, which calls Report itself.
void ReportInstallDiskSpaceError(int64_t free_megabytes) {
  std::string text =
      "install disk space error,remain size: " + std::to_string(free_megabytes) + "M";
  UpdaterLog(kLogWarn, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseDownload, kCodeNoDisk, text, "");
}

// Whether the update folder of |volume| may take the package: only a volume
// whose root the user may write to, and only a folder of the user's own that
// no one else may write to (its owner could change the package between its
// check and its install).
bool MayHoldPackageFolder(const std::string& volume, const std::string& folder) {
  // lstat does not follow a link, so a symbolic link under this name counts as present and goes to
  // IsOwnPackageFolder instead of being taken for its target.
  struct stat info;
  const bool present = lstat(folder.c_str(), &info) == 0;
  // Write access to the root matters only when the folder must still be created; an existing one
  // can be used without it.
  if (!present && access(volume.c_str(), W_OK | X_OK) != 0)
    return false;
  // A root where others may rename entries (its owner, or anyone who may
  // write to it when it is not sticky) lets them put their own folder in
  // place of the user's.
  std::string why;
  if (!IsGuardedParentFolder(volume, &why)) {
    UpdaterLog(kLogWarn, "FindFreeDiskPackageDir refused the root of " + volume + ": " + why);
    return false;
  }
  if (present && !IsOwnPackageFolder(folder, &why)) {
    UpdaterLog(kLogWarn, "FindFreeDiskPackageDir refused " + folder + ": " + why);
    return false;
  }
  return true;
}

}  // namespace

PackageFolderStage::PackageFolderStage(StageWait wait, DiskFullQuestion ask_disk_full)
    : wait_(std::move(wait)), ask_disk_full_(std::move(ask_disk_full)) {}

bool PackageFolderStage::Prepare(const PackageInfo& package, UpgradeRun* run) const {
  app::MainApplication* application = app::MainApplication::GetInstance();
  run->product_url = application->GetUpdateInfoManager()->product_url();
  run->master_exe_name = application->product_exe_;
  run->package_url = package.download_url;
  run->package_md5 = package.md5;
  run->download_need_bytes = package.decompress;
  run->install_need_bytes = package.replace;
  // A default that CheckAndFind replaces with the updater's own path when the install disk is
  // short of room.
  run->install_disk_path = run->local_package_dir;
  // Must run before the two paths below are built, since it may change local_package_dir. They are
  // set even when it answers false.
  bool enough = CheckAndFind(run);
  run->package_dir = run->local_package_dir + "/package_dir";
  run->unzip_dir = run->local_package_dir + "/unzip_dir";
  return enough;
}

bool PackageFolderStage::CheckAndFind(UpgradeRun* run) const {
  const std::string self = app::MainApplication::GetInstance()->GetExePath();
  const int64_t free_install = FreeMegabytes(self);
  // A run that only downloads installs nothing, so room on the install disk is not demanded of it.
  if (!run->only_download) {
    UpdaterLog(kLogInfo, "CheckAndFindPackageDir silence_only_download");
    // Despite its name the need is compared as megabytes, the unit FreeMegabytes returns. With 500
    // free, a need of 500 passes and one of 501 is refused.
    if (free_install < run->install_need_bytes) {
      ReportInstallDiskSpaceError(free_install);
      RunDataReporter::GetInstance()->Report();
      run->install_disk_path = self;
      return false;
    }
  }
  // The package is already on disk, so its folder becomes the run's folder and no download room is
  // asked for.
  if (run->package_exists) {
    run->local_package_dir = run->existing_package_dir;
    UpdaterLog(kLogInfo, "package exist,path: " + run->existing_package_dir);
    return true;
  }
  const int64_t free_download = FreeMegabytes(run->local_package_dir);
  if (free_download >= run->download_need_bytes) {
    UpdaterLog(kLogInfo, "system disk enough to download");
    return true;
  }
  UpdaterLog(kLogInfo, "package_disk_free_size =  " + std::to_string(free_download) +
                           "download_need_bytes_ = " + std::to_string(run->download_need_bytes));
  return MoveDownload(free_download, run);
}

bool PackageFolderStage::MoveDownload(int64_t free_download, UpgradeRun* run) const {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  std::string alternative;
  // A folder left from an earlier package is preferred when its disk has room; the volumes are
  // searched only otherwise.
  if (!run->existing_package_dir.empty() &&
      FreeMegabytes(run->existing_package_dir) >= run->download_need_bytes)
    alternative = run->existing_package_dir;
  else
    alternative = FindFreeDiskPackageDir(*run);
  const std::string tag = "runner::UpgradeCommonRunner::CheckAndFindPackageDir";
  if (alternative.empty()) {
    std::string text = tag + " disk no enough space to download, path " + alternative;
    UpdaterLog(kLogWarn, text);
    reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeNoDisk, text, "");
    return false;
  }
  // A silent run has nobody to ask, so it moves without consent.
  if (run->silent) {
    run->local_package_dir = alternative;
    UpdaterLog(kLogWarn, "silence upgrade change download dir,path: " + alternative);
    return true;
  }
  wait_(500);
  // Without a question callback this counts as a refusal: the download folder stays unchanged and
  // the failure is recorded.
  if (ask_disk_full_ && ask_disk_full_("/", free_download)) {
    run->local_package_dir = alternative;
    UpdaterLog(kLogWarn, "disk full dialog click continue");
    return true;
  }
  std::string text = tag + " disk full dialog click cancel ";
  UpdaterLog(kLogWarn, text);
  reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeNoDisk, text, std::to_string(errno));
  return false;
}

std::string PackageFolderStage::FindFreeDiskPackageDir(const UpgradeRun& run) const {
  const std::string system_volume = "/";
  // A negative need is raised to 0 first; cast directly it would become a huge unsigned number
  // that no volume could satisfy.
  const uint64_t need = static_cast<uint64_t>(std::max<int64_t>(run.download_need_bytes, 0));
  bool system_has_room = false;
  std::string kept;
  uint64_t kept_free = 0;
  // The system volume is put in by hand and skipped in the listing, so it is considered exactly
  // once even if the listing lacks it.
  std::vector<std::string> volumes = {system_volume};
  for (const std::string& volume : platform::os::ListFixedVolumes()) {
    if (volume != system_volume)
      volumes.push_back(volume);
  }
  for (const std::string& volume : volumes) {
    platform::os::FreeSpace space;
    if (platform::os::GetFreeSpace(volume, &space) != 0)
      continue;
    const uint64_t free = space.total_free >> 20;
    // Free space must exceed the need: for a need of 300, a volume with 300 megabytes is passed
    // over and one with 301 qualifies.
    if (free <= need)
      continue;
    // Only noted here, because another volume with room is preferred whatever the system volume
    // has free.
    if (volume == system_volume) {
      system_has_room = true;
      continue;
    }
    const std::string folder = volume + (volume.back() == '/' ? "" : "/") + "saasstudentupdatetmp";
    // The folder check comes before the comparison, so a large volume with an unacceptable folder
    // cannot displace a smaller usable one. On equal space the earlier volume stays.
    if (MayHoldPackageFolder(volume, folder) && (kept.empty() || free > kept_free)) {
      kept = folder;
      kept_free = free;
    }
  }
  if (!kept.empty()) {
    if (!IsRealFolder(kept) && mkdir(kept.c_str(), 0700) != 0)
      return std::string();
    // Applies to a folder that was already there as well as to a new one. A refusal gives "" and
    // does not fall back to the system volume.
    return IsPrivateFolder(kept, nullptr) ? kept : std::string();
  }
  if (!system_has_room)
    return std::string();
  std::error_code error;
  // create_directories answers false without an error when it created nothing, and that counts as
  // failure here too.
  if (!IsRealFolder(run.local_package_dir) &&
      (!fs::create_directories(run.local_package_dir, error) || error))
    return std::string();
  return run.local_package_dir;
}

int64_t PackageFolderStage::FreeMegabytes(const std::string& path) {
  if (path.empty())
    return 0;
  platform::os::FreeSpace space;
  if (platform::os::GetFreeSpace(path, &space) != 0) {
    UpdaterLog(kLogWarn, "GetDiskFreeSpaceSize path: " + path);
    // A failed measurement becomes 0, so an unknown disk is treated as full for any positive need.
    space.available_to_caller = 0;
  }
  // The shift rounds down: 1.9 megabytes free count as 1.
  const int64_t megabytes = static_cast<int64_t>(space.available_to_caller >> 20);
  UpdaterLog(kLogInfo,
             "GetDiskFreeSpaceSize path: " + path + " freesize: " + std::to_string(megabytes));
  return megabytes;
}

bool PackageFolderStage::CheckFolders(const UpgradeRun& run) const {
  // The parent is checked before the two folders inside it, and the first refusal ends the loop,
  // so the recorded reason names the outermost folder at fault.
  for (const std::string* folder : {&run.local_package_dir, &run.package_dir, &run.unzip_dir}) {
    std::string why;
    if (IsPrivateFolder(*folder, &why))
      continue;
    const std::string text =
        "UpgradeCommonRunner::CheckPackageFolders refused " + *folder + ": " + why;
    UpdaterLog(kLogError, text);
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseDownload, kCodeNoFileDir, text, "");
    return false;
  }
  return true;
}

void PackageFolderStage::CreateFolders(const UpgradeRun& run) const {
  const std::pair<const char*, const std::string*> folders[] = {
      {"CreateUpdatePackageDir create download_dir: ", &run.package_dir},
      {"CreateUpdatePackageDir create unzip_dir: ", &run.unzip_dir},
  };
  for (const auto& folder : folders) {
    struct stat info;
    // An existing folder keeps its owner and mode; judging those is the work of CheckFolders.
    if (stat(folder.second->c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      continue;
    std::error_code error;
    // Only the parents are made this way, with the mode the umask leaves. The folder itself comes
    // from mkdir below, which can set 0700 from the start, and is not attempted when the parents
    // failed.
    fs::create_directories(fs::path(*folder.second).parent_path(), error);
    // Only the updater's user may change what is downloaded and unpacked.
    bool created = !error && mkdir(folder.second->c_str(), 0700) == 0;
    UpdaterLog(kLogInfo, folder.first + *folder.second + " res: " + Flag(created));
  }
}

}  // namespace runner
