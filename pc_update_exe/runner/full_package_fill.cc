// The fill from a full package: every file of its list, each checked by its
// MD5 on the very bytes installed and going in with the fill's batch; root
// files are staged.
#include "pc_update_exe/runner/version_fill_stage.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"

namespace runner {

namespace fs = std::filesystem;

bool VersionFillStage::DeliverFull(const PackageInfo& package,
                                   const UpgradeRun& run,
                                   const std::string& dest) {
  const std::vector<PackageFileItem>& items = package.file_group;
  if (items.empty())
    return FailInstallStep(
        kCodeIllegJson, "runner::UpgradeCommonRunner::DoDeliverFileInnerupdate.json no file items",
        kLogInfo);
  std::vector<std::string> targets;
  for (const PackageFileItem& item : items) {
    if (!IsRootFile(item.name))
      targets.push_back(dest + "/" + item.name);
  }
  version_files_->Plan(std::move(targets));
  const size_t count = items.size();
  for (size_t k = 1; k <= count; ++k) {
    if (!DeliverFullItem(items[k - 1], run, dest))
      return false;
    const int value = static_cast<int>(k * 100 / count);
    Progress(kStageFullReplace, value >= 100 ? 99 : value);
  }
  return true;
}

bool VersionFillStage::DeliverFullItem(const PackageFileItem& item,
                                       const UpgradeRun& run,
                                       const std::string& dest) {
  const std::string src = run.unzip_dir + "/" + item.name;
  UpdaterLog(kLogInfo, "replace file name: " + src);
  // The MD5 is checked on the very bytes that are installed: the file is
  // read once, hashed while it is copied, and the copy goes in only when it
  // matches, so nothing can change between the check and the use.
  std::string md5;
  int copied = 0;
  std::error_code error;
  const bool root_file = IsRootFile(item.name);
  const std::string target = root_file ? GetInstallPath() + item.name : dest + "/" + item.name;
  if (!root_file) {
    fs::create_directories(fs::path(target).parent_path(), error);
    // The client and the updater run whatever mode the package gave them.
    const mode_t mode = item.name == run.master_exe_name || item.name == "Prandel" ? 0755 : 0;
    if (!error)
      copied = version_files_->Copy(src, target, item.new_md5, mode, &md5);
  } else {
    copied = root_files_.Stage(src, target, item.new_md5, &md5);
  }
  if (copied == kCopyMd5Mismatch)
    return FailInstallStep(kCodeMd5Mism,
                    "repalce fail: " + src + "md5: " + md5 + " item md5 :" + item.new_md5);
  if (copied != 0)
    error = std::error_code(copied, std::generic_category());
  if (!error && root_file) {
    // A root file that is already as the package has it stays untouched.
    if (CalcFileMd5(target) == md5) {
      root_files_.Discard(target);
      return true;
    }
    UpdaterLog(kLogInfo, "deliver update file src:" + src + " dest:" + target);
  }
  if (error)
    return FailInstallStep(kCodeRepfileF, "UpgradeCommonRunner::DoDeliverFileInner try_catch msg: " +
                                       error.message() + "file name :" + src);
  return true;
}

}  // namespace runner
