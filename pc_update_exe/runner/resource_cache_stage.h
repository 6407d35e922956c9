// The resource step of the post-install: the data folder's caches of
// extensions and local pages from the new version. A full package's own
// folders are moved there; otherwise (or when the move fails) the version
// folder's are copied, with the "default_version.json" marker last.
#ifndef PC_UPDATE_EXE_RUNNER_RESOURCE_CACHE_STAGE_H_
#define PC_UPDATE_EXE_RUNNER_RESOURCE_CACHE_STAGE_H_

#include <string>

#include "pc_update_exe/runner/upgrade_run.h"

namespace runner {

class ResourceCacheStage {
 public:
  ResourceCacheStage(StageProgress progress, StageWait wait);

  // The move of a full attempt, else or after it failed the copy; false
  // (recorded) when the copy failed.
  bool Run(const UpgradeRun& run);
  bool TryMove(const UpgradeRun& run);
  bool Copy(std::string* message);

  // Entries of the tree that are not folders; 0 for a missing folder.
  static int CountFiles(const std::string& folder);

 private:
  bool CopyTree(const std::string& source,
                const std::string& destination,
                int total,
                int* done,
                std::string* message);
  // The copy's marker, once everything else is there.
  void CopyMarker(const std::string& dest);

  StageProgress progress_;
  StageWait wait_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_RESOURCE_CACHE_STAGE_H_
