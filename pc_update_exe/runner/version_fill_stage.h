// The fill stage: the new version folder from the unpacked package, every
// file of a full package (full_package_fill.cc) or a patch package item by
// item against the running version (patch_package_merge.cc). Root files are
// staged beside their targets: the launcher goes in only when every item
// succeeded and every program of the new folder can run; a changed
// config.ini is handed on, as it names the version and goes in last, once
// the new version's files are on the disk.
#ifndef PC_UPDATE_EXE_RUNNER_VERSION_FILL_STAGE_H_
#define PC_UPDATE_EXE_RUNNER_VERSION_FILL_STAGE_H_

#include <memory>
#include <string>

#include "pc_update_exe/report/update_vocabulary.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/staged_root_files.h"
#include "pc_update_exe/runner/upgrade_run.h"
#include "pc_update_exe/util/updater_log.h"

struct PackageFileItem;
struct PackageInfo;

namespace runner {

// Whether the package item |name| is a file of the install root.
bool IsRootFile(const std::string& name);

// Logs and records a failed install step at |level|; always false.
bool FailInstallStep(int code, const std::string& text, int level = kLogError);

class VersionFillStage {
 public:
  explicit VersionFillStage(StageProgress progress);
  VersionFillStage(const VersionFillStage&) = delete;
  VersionFillStage& operator=(const VersionFillStage&) = delete;
  ~VersionFillStage();

  // The folder of the target version from run.unzip_dir: every file of a
  // full package, or the patch items merged with the running version.
  // |reason| gets the failure's short text.
  bool FillFull(const PackageInfo& package, const UpgradeRun& run, std::string* reason);
  bool FillPatch(const PackageInfo& package, const UpgradeRun& run, std::string* reason);
  // The staged copy of the package's config.ini after a successful fill,
  // which the caller now owns; "" when the package changes none.
  std::string TakeStagedConfig();

 private:
  bool Fill(bool patch, const PackageInfo& package, const UpgradeRun& run, std::string* reason);
  // The items into |dest|; root files are staged.
  bool DeliverFull(const PackageInfo& package, const UpgradeRun& run, const std::string& dest);
  bool DeliverFullItem(const PackageFileItem& item, const UpgradeRun& run, const std::string& dest);
  bool MergePatch(const PackageInfo& package, const UpgradeRun& run, const std::string& dest);
  // One patch item by its name and tag; |previous| is the result of the item
  // before, which an item of an unknown tag takes over.
  bool MergePatchItem(const PackageFileItem& item,
                      const UpgradeRun& run,
                      const std::string& dest,
                      bool previous);
  bool RunCourgetteMergeFile(const std::string& old_file,
                             const std::string& patch_file,
                             const std::string& new_file,
                             const PackageFileItem& item);
  bool DeliverPatchItem(const std::string& source,
                        const std::string& destination,
                        const PackageFileItem& item);
  bool MergeLauncherFile(const std::string& source, const PackageFileItem& item);
  // Whether every program the package lists, and the staged launcher, can
  // run in the filled version folder |dest|; records the failure otherwise.
  bool CheckVersionPrograms(const PackageInfo& package,
                            const UpgradeRun& run,
                            const std::string& dest);
  void Progress(int stage, int value);

  StageProgress progress_;
  // The copies of the version folder during a fill, which go in together.
  std::unique_ptr<StagedCopyBatch> version_files_;
  StagedRootFiles root_files_;
  std::string staged_config_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_VERSION_FILL_STAGE_H_
