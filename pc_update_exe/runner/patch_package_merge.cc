// The fill from a patch package: item by item by name, then by tag, against
// the running version; the launcher merged and staged at the root.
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

bool VersionFillStage::MergePatch(const PackageInfo& package,
                                  const UpgradeRun& run,
                                  const std::string& dest) {
  const std::vector<PackageFileItem>& items = package.file_group;
  if (items.empty())
    return FailInstallStep(
        kCodeIllegJson,
        "runner::UpgradeCommonRunner::DoMergePatchFileInnerupdate.json no file items", kLogInfo);
  const std::string kSkipText = "emojiFont/seguiemj.ttf config.ini";
  std::vector<std::string> targets;
  for (const PackageFileItem& item : items) {
    if (kSkipText.find(item.name) == std::string::npos && item.name != "launcher")
      targets.push_back(dest + "/" + item.name);
  }
  version_files_->Plan(std::move(targets));
  const size_t count = items.size();
  // An item of an unknown tag takes over the result of the one before; a
  // first item of that kind fails the merge.
  bool result = false;
  for (size_t k = 1; k <= count; ++k) {
    const PackageFileItem& item = items[k - 1];
    if (kSkipText.find(item.name) != std::string::npos)
      continue;
    std::error_code error;
    fs::create_directories(fs::path(dest + "/" + item.name).parent_path(), error);
    if (error)
      return FailInstallStep(kCodeRepfileF, "UpgradeCommonRunner::DoDeliverFileInner try_catch msg: " +
                                         error.message() + " " + item.name);
    result = MergePatchItem(item, run, dest, result);
    if (!result) {
      UpdaterLog(kLogError, "UpgradeCommonRunner::DoMergePatchFileInner error " + item.name);
      RunDataReporter::GetInstance()->Report();
      return false;
    }
    const int value = static_cast<int>(k * 1000 / count);
    Progress(kStagePatchMerge, value >= 1000 ? 99 : value);
  }
  return true;
}

bool VersionFillStage::MergePatchItem(const PackageFileItem& item,
                                      const UpgradeRun& run,
                                      const std::string& dest,
                                      bool previous) {
  const std::string running = app::MainApplication::GetInstance()->program_folder_;
  const std::string master = running + "/" + run.MasterExe();
  const std::string patch = run.unzip_dir + "/" + item.name;
  const std::string new_file = dest + "/" + item.name;
  const std::string old_file = running + "/" + item.name;
  if (item.name == "launcher")
    return MergeLauncherFile(patch, item);
  if (item.name == "Prandel")
    return RunCourgetteMergeFile(master, patch, new_file, item);
  // The client's own name holds the updater's copy during the fill.
  if (item.name == "zarnclient")
    return RunCourgetteMergeFile(master + ".old", patch, new_file, item);
  if (item.tag == "modified")
    return RunCourgetteMergeFile(old_file, patch, new_file, item);
  if (item.tag == "unmodified")
    return DeliverPatchItem(old_file, new_file, item);
  if (item.tag == "add")
    return DeliverPatchItem(patch, new_file, item);
  return previous;
}

bool VersionFillStage::RunCourgetteMergeFile(const std::string& old_file,
                                             const std::string& patch_file,
                                             const std::string& new_file,
                                             const PackageFileItem& item) {
  // The tool writes a recorded copy beside the file, never the file itself:
  // a file of an earlier attempt may be read-only, and a kill leaves no half
  // file under the real name. The tool's exit code is not what decides: the
  // result's MD5 does.
  std::string staged;
  int fd = version_files_->CreateStaged(new_file, &staged);
  if (fd >= 0)
    close(fd);
  int exit_code = 0;
  bool merged = fd >= 0 && ApplyCourgettePatch(old_file, patch_file, staged, &exit_code) &&
                CalcFileMd5(staged) == item.new_md5;
  if (merged) {
    // bspatch writes a plain file: a merged program keeps the old one's mode,
    // so it stays executable.
    struct stat old_info;
    const mode_t mode = stat(old_file.c_str(), &old_info) == 0 ? InstalledMode(old_info.st_mode)
                                                               : mode_t{0644};
    merged = version_files_->Add(staged, new_file, mode) == 0;
  }
  if (merged)
    return true;
  DiscardStagedFile(staged);
  std::string text = "RunCourgetteMergeFile merge file error src :" + patch_file;
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeMergeF, text, "");
  UpdaterLog(kLogError, text);
  return false;
}

bool VersionFillStage::DeliverPatchItem(const std::string& source,
                                        const std::string& destination,
                                        const PackageFileItem& item) {
  // The file keeps its mode, never set-user-id or writable by others.
  int copied = version_files_->Copy(source, destination, std::string(), 0, nullptr);
  if (copied == 0)
    return true;
  std::error_code error(copied > 0 ? copied : EIO, std::generic_category());
  return FailInstallStep(kCodeRepfileF, "UpgradeCommonRunner::DoDeliverFileInner try_catch msg: " +
                                     error.message() + " " + item.name);
}

bool VersionFillStage::MergeLauncherFile(const std::string& source, const PackageFileItem& item) {
  const std::string root = GetInstallPath();
  const std::string target = root + item.name;
  std::error_code error;
  fs::create_directories(root, error);
  struct stat info;
  if (lstat(target.c_str(), &info) != 0)
    return true;
  if (item.tag == "add") {
    if (root_files_.Stage(source, target, item.new_md5) != 0)
      return FailInstallStep(kCodeRepfileF, "copy launcher error:" + source + " dest:" + target, kLogInfo);
    UpdaterLog(kLogInfo, "deliver update file src:" + source + " dest:" + target);
    return true;
  }
  if (item.tag != "modified")
    return true;
  // The merged launcher must be the one the package names, or every later
  // start goes through a broken program: the tool's code and the MD5 decide,
  // and the old launcher stays until every item has succeeded. The tool
  // writes a recorded copy, never a fixed name at the root that a user's
  // file may have.
  std::string merged;
  int fd = CreateStagedFile(target, &merged);
  if (fd >= 0)
    close(fd);
  int exit_code = -1;
  bool ran = fd >= 0 && ApplyCourgettePatch(target, source, merged, &exit_code);
  bool good = ran && exit_code == 0 && root_files_.Stage(merged, target, item.new_md5) == 0;
  DiscardStagedFile(merged);
  if (!good)
    return FailInstallStep(kCodeMergeF, "merge launcher error:" + source + " dest:" + target, kLogInfo);
  return true;
}

}  // namespace runner
