// The state of one upgrade run, a plain value that each stage of the install
// reads and the stages that decide it (the package folder) write, and what
// the stages share: the progress stages the window weighs, and the
// callbacks through which a stage shows progress and waits.
#ifndef PC_UPDATE_EXE_RUNNER_UPGRADE_RUN_H_
#define PC_UPDATE_EXE_RUNNER_UPGRADE_RUN_H_

#include <stdint.h>

#include <functional>
#include <string>

namespace runner {

// The progress stages of an upgrade, as the progress window weighs them.
enum ProgressStage {
  kStagePatchDownload = 1,
  kStagePatchUnzip = 2,
  kStagePatchMerge = 3,
  kStageFullDownload = 4,
  kStageFullUnzip = 5,
  kStageFullReplace = 6,
  kStageResInit = 7,
};

// A progress value (0 to 100) of a stage.
using StageProgress = std::function<void(int stage, int value)>;
// A fixed wait of the install (500 ms before a cache move, a dialog); tests
// shorten it.
using StageWait = std::function<void(int64_t ms)>;

struct UpgradeRun {
  // 1 during a patch attempt, 0 during a full one.
  bool patch() const { return update_mode == 1; }
  // Where the package of |url| is downloaded to.
  std::string PackageFile(const std::string& url) const;
  // The client program's file name.
  std::string MasterExe() const;

  // The folder of update.json, where the package folders go unless a disk
  // with more room is chosen.
  std::string local_package_dir;
  // Where an earlier run left a complete package, and whether it did.
  std::string existing_package_dir;
  bool package_exists = false;
  // The record of the package of the current attempt.
  std::string package_url;
  std::string package_md5;
  // Megabytes the package's record says the unpack and the install take,
  // whole as the record gives them: a number past any disk must fail the
  // space checks, never wrap to a small one.
  int64_t download_need_bytes = 1024;
  int64_t install_need_bytes = 700;
  // The download and unpack folders below local_package_dir.
  std::string package_dir;
  std::string unzip_dir;
  // The folder whose disk had no room, for the disk-full page.
  std::string install_disk_path;
  std::string master_exe_name;
  std::string product_url;
  bool silent = false;
  // A silent run that cannot install here only downloads.
  bool only_download = false;
  // The patch attempt failed and the full one follows: its failure is the
  // run's last and shows the failed page.
  bool retried_with_full = false;
  int32_t update_mode = 1;
  // The package's config.ini, staged beside the root's by a successful fill
  // and put in place by the post-install stage; "" when it changes none.
  std::string staged_config;
};

// The target version of the update information and its folder.
std::string TargetVersion();
std::string DestVersionDir();
// The data folder's caches of extensions and local pages.
std::string ExtensionsCacheDir();
std::string LocalPagesCacheDir();
// Whether |path| is a folder itself, not a link to one.
bool IsRealFolder(const std::string& path);
// "1" or "0", as the log lines show a step's result.
std::string Flag(bool value);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_UPGRADE_RUN_H_
