// The fill stage: the new version folder from the unpacked package, every
// file of a full package or a patch package item by item against the
// running version. Root files ("launcher", a changed "config.ini") are
// staged beside their targets and put in place only when every item
// succeeded and every program of the new folder can run.
#ifndef PC_UPDATE_EXE_RUNNER_VERSION_FILL_STAGE_H_
#define PC_UPDATE_EXE_RUNNER_VERSION_FILL_STAGE_H_

#include <string>
#include <utility>
#include <vector>

#include "pc_update_exe/runner/upgrade_run.h"

struct PackageFileItem;
struct PackageInfo;

namespace runner {

// The root files of one fill, each copied to a temporary file beside its
// target until the fill decides.
class StagedRootFiles {
 public:
  ~StagedRootFiles() { DiscardAll(); }
  // Copies |source| to a new temporary file beside |target|: 0,
  // kCopyMd5Mismatch when the copied bytes do not have |expected_md5| (when
  // not empty), or an errno value. |md5| (may be null) gets the MD5 of the
  // copied bytes.
  int Stage(const std::string& source,
            const std::string& target,
            const std::string& expected_md5 = std::string(),
            std::string* md5 = nullptr);
  // Drops the staged file of |target|.
  void Discard(const std::string& target);
  void DiscardAll();
  // Renames every staged file over its target; false (recorded) when one
  // rename failed.
  bool ApplyAll();
  // The staged copy of the root file named |name|; "" when there is none.
  std::string StagedCopyOf(const std::string& name) const;

 private:
  // (staged file, target)
  std::vector<std::pair<std::string, std::string>> files_;
};

class VersionFillStage {
 public:
  explicit VersionFillStage(StageProgress progress);

  // The folder of the target version from run.unzip_dir: every file of a
  // full package, or the patch items merged with the running version.
  // |reason| gets the failure's short text.
  bool FillFull(const PackageInfo& package, const UpgradeRun& run, std::string* reason);
  bool FillPatch(const PackageInfo& package, const UpgradeRun& run, std::string* reason);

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
  StagedRootFiles root_files_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_VERSION_FILL_STAGE_H_
