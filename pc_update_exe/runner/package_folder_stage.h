// The first stage of an attempt: where its package is downloaded and
// unpacked. It takes the package record into the run, checks that the
// install disk and the download disk have room, moves the download to
// another disk when the first has none (asking the user in an interactive
// run), and makes the folders private to the updater's user.
#ifndef PC_UPDATE_EXE_RUNNER_PACKAGE_FOLDER_STAGE_H_
#define PC_UPDATE_EXE_RUNNER_PACKAGE_FOLDER_STAGE_H_

#include <stdint.h>

#include <functional>
#include <string>

#include "pc_update_exe/runner/upgrade_run.h"

struct PackageInfo;

namespace runner {

class PackageFolderStage {
 public:
  // Whether the user continues with the other folder after the download
  // disk |system_disk| was found with |free_megabytes|.
  using DiskFullQuestion =
      std::function<bool(const std::string& system_disk, int64_t free_megabytes)>;

  PackageFolderStage(StageWait wait, DiskFullQuestion ask_disk_full);

  // Takes the package record into |run|, checks the disks and sets
  // package_dir and unzip_dir. false when there is no room (the failure is
  // recorded).
  bool Prepare(const PackageInfo& package, UpgradeRun* run) const;
  // The disk checks of Prepare: may move local_package_dir to a disk with
  // room; sets install_disk_path when the install disk has none.
  bool CheckAndFind(UpgradeRun* run) const;
  // A private "saasstudentupdatetmp" folder on the fixed volume with the most
  // room, else local_package_dir when the system volume has room, else "".
  std::string FindFreeDiskPackageDir(const UpgradeRun& run) const;
  // package_dir and unzip_dir, made private to the updater's user.
  void CreateFolders(const UpgradeRun& run) const;
  // Whether the run's folder, package_dir and unzip_dir are the user's own
  // and writable by no one else; records the refusal otherwise.
  bool CheckFolders(const UpgradeRun& run) const;

  // Megabytes free for the caller on the file system of |path|; 0 for an
  // empty path or when it cannot be measured.
  static int64_t FreeMegabytes(const std::string& path);

 private:
  // Moves the download to another folder when its disk has no room, with
  // the user's consent in an interactive run; false (recorded) when there is
  // none or the user declined.
  bool MoveDownload(int64_t free_download, UpgradeRun* run) const;

  StageWait wait_;
  DiskFullQuestion ask_disk_full_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_PACKAGE_FOLDER_STAGE_H_
