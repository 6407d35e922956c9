/*
 * Turns the downloaded zip into an unpacked folder and reads the file list inside it. Unpack
 * clears the folder, has Unzip extract under a size limit from UnzipLimitBytes, and then lets the
 * update info manager parse the list into the caller's PackageInfo. It relies on the paths already
 * set in the run. Progress goes out under the patch or full unzip stage, and failures come back as
 * distinct codes.
 */
#include "pc_update_exe/runner/package_unpack_stage.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/package_unzip.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"

namespace runner {

namespace fs = std::filesystem;

// Allows the declared size plus a quarter plus 16 megabytes: 400 declared gives 400 + 100 + 16 =
// 516. Zero or a negative size leaves just the 16.
uint64_t UnzipLimitBytes(int64_t declared_megabytes) {
  const uint64_t declared = declared_megabytes > 0 ? static_cast<uint64_t>(declared_megabytes) : 0;
  // Beyond any disk: the record's number is not trusted to fit a shift.
  const uint64_t megabytes = std::min<uint64_t>(declared + declared / 4 + 16, uint64_t{1} << 40);
  // The cap of 2^40 megabytes becomes at most 2^60 bytes here, which fits in 64 bits.
  return megabytes << 20;
}

PackageUnpackStage::PackageUnpackStage(StageProgress progress) : progress_(std::move(progress)) {}

void PackageUnpackStage::Progress(int stage, int value) const {
  if (progress_)
    progress_(stage, value);
}

int PackageUnpackStage::Unpack(PackageInfo* package, const UpgradeRun& run) const {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  const int unzip_stage = run.patch() ? kStagePatchUnzip : kStageFullUnzip;
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadUpdatePackage unzip start");
  Progress(unzip_stage, 0);
  const std::string file = run.PackageFile(package->download_url);
  // Files of an earlier unpack would otherwise remain among those of this package.
  DeletePath(run.unzip_dir);
  if (!Unzip(file, run.unzip_dir, unzip_stage, UnzipLimitBytes(package->decompress))) {
    // The zip goes too, so a later run cannot pick up a file that would not unpack.
    DeletePath(file);
    reporter->Report();
    return kUnpackFailed;
  }
  Progress(unzip_stage, 100);
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadUpdatePackage unzip done");
  // Spells out the path that PackageFolderStage::Prepare stores in unzip_dir; the two must change
  // together. The list's name depends on the package kind.
  const std::string info =
      run.local_package_dir + "/unzip_dir/" +
      (package->kind == PackageInfo::kFull ? "package_info_v3.json" : "package_info.json");
  if (!app::MainApplication::GetInstance()->GetUpdateInfoManager()->DoParsePackageInfoFile(
          info, package)) {
    UpdaterLog(kLogError,
               "UpgradeCommonRunner::DownloadUpdatePackage  DoParsePackageInfoFile failed");
    reporter->Report();
    return kUnpackListUnreadable;
  }
  return 0;
}

bool PackageUnpackStage::Unzip(const std::string& zip,
                               const std::string& folder,
                               int progress_stage,
                               uint64_t limit_bytes) const {
  UpdaterLog(kLogInfo, "UpgradeCommonRunner unzip start,zip file: " + zip + " dest dir: " + folder);
  if (zip.empty())
    return false;
  std::error_code error;
  // Only the updater's user may plant anything where the package unpacks,
  // whatever the process's umask.
  if (!IsRealFolder(folder)) {
    // Its return value is ignored on purpose: it is false when the parents already exist, so only
    // |error| tells of a failure.
    fs::create_directories(fs::path(folder).parent_path(), error);
    // A failure is logged without returning; UnzipPackage still runs, and its result decides.
    if (error || mkdir(folder.c_str(), 0700) != 0)
      UpdaterLog(kLogInfo, "UpgradeCommonRunner unzip create dir failed: " +
                               std::to_string(error ? error.value() : errno));
  }
  int system_error = 0;
  int result = UnzipPackage(
      zip, folder,
      [&](float fraction, const std::string& message) {
        if (!message.empty())
          UpdaterLog(kLogInfo, "UpgradeCommonRunner unzip error msg: " + message);
        // The fraction becomes a whole percentage, cut off rather than rounded: 0.5 gives 50.
        Progress(progress_stage, static_cast<int>(fraction * 100));
      },
      limit_bytes, &system_error);
  // Only a negative result is recorded as a failure. Zero records nothing here, yet the method
  // still answers false, since success needs a positive result.
  if (result < 0) {
    RunDataReporter::GetInstance()->SetStatus(
        kWorkFail, kPhaseInstall, kCodeUnzipF,
        "UpgradeCommonRunner::Unzip unzip failed. zip_full_file:" + zip + "dest_dir:" + folder,
        std::to_string(system_error));
  }
  return result > 0;
}

}  // namespace runner
