// The unpack stage of an attempt: the downloaded package into the run's
// private unzip_dir, bounded by the size its record declares, and the read
// of the package's own file list.
#ifndef PC_UPDATE_EXE_RUNNER_PACKAGE_UNPACK_STAGE_H_
#define PC_UPDATE_EXE_RUNNER_PACKAGE_UNPACK_STAGE_H_

#include <stdint.h>

#include <string>

#include "pc_update_exe/runner/upgrade_run.h"

struct PackageInfo;

namespace runner {

// Results of PackageUnpackStage::Unpack besides 0.
constexpr int kUnpackListUnreadable = 3;
constexpr int kUnpackFailed = 8;

// What a package may unpack to: the megabytes its record declares, a quarter
// more and 16 MB, so that a package of zeros cannot fill the disk.
uint64_t UnzipLimitBytes(int64_t declared_megabytes);

class PackageUnpackStage {
 public:
  explicit PackageUnpackStage(StageProgress progress);

  // The downloaded package of |package| into run.unzip_dir (emptied first),
  // then its file list into |package|: 0, kUnpackFailed (the package file is
  // deleted) or kUnpackListUnreadable.
  int Unpack(PackageInfo* package, const UpgradeRun& run) const;
  // |zip| into |folder|, made private to the updater's user when it is not
  // there; at most |limit_bytes| (0: no limit). Progress goes to
  // |progress_stage|.
  bool Unzip(const std::string& zip,
             const std::string& folder,
             int progress_stage = kStagePatchUnzip,
             uint64_t limit_bytes = 0) const;

 private:
  void Progress(int stage, int value) const;

  StageProgress progress_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_PACKAGE_UNPACK_STAGE_H_
