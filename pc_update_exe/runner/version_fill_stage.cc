#include "pc_update_exe/runner/version_fill_stage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"

namespace runner {

namespace fs = std::filesystem;

namespace {

bool IsRootFile(const std::string& name) {
  return name == "launcher" || name == "config.ini";
}

// Logs and records a failed install step; always false.
bool FailStep(int code, const std::string& text, int level = kLogError) {
  UpdaterLog(level, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, code, text, "");
  return false;
}

bool NoItems(const char* function) {
  return FailStep(
      kCodeIllegJson,
      std::string("runner::UpgradeCommonRunner::") + function + "update.json no file items",
      kLogInfo);
}

// A killed install leaves the copies it staged beside the files of the
// version; they go before the folder is filled again.
void RemoveLeftovers(const PackageInfo& package,
                     const std::string& dest,
                     const std::string& function) {
  std::map<std::string, std::vector<std::string>> staged_names;
  for (const PackageFileItem& item : package.file_group) {
    const fs::path path = fs::path(dest) / item.name;
    staged_names[path.parent_path().string()].push_back(path.filename().string());
  }
  for (const auto& folder : staged_names) {
    for (const std::string& removed : RemoveStagedLeftovers(folder.first, folder.second))
      UpdaterLog(kLogInfo, function + " removed staged leftover " + removed);
  }
}

}  // namespace

int StagedRootFiles::Stage(const std::string& source,
                           const std::string& target,
                           const std::string& expected_md5,
                           std::string* md5) {
  // The staged copy is the file that goes in: its MD5 is checked on its own
  // bytes. The launcher is a program; config.ini is not.
  std::string staged = target + ".XXXXXX";
  int fd = mkostemp(&staged[0], O_CLOEXEC);
  if (fd < 0)
    return errno;
  close(fd);
  const mode_t mode =
      target.size() >= 10 && target.compare(target.size() - 10, 10, "config.ini") == 0 ? 0644
                                                                                       : 0755;
  int result = CopyCheckedFile(source, staged, expected_md5, mode, md5);
  if (result != 0) {
    unlink(staged.c_str());
    return result;
  }
  files_.emplace_back(staged, target);
  return 0;
}

void StagedRootFiles::Discard(const std::string& target) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->second == target) {
      unlink(it->first.c_str());
      files_.erase(it);
      return;
    }
  }
}

void StagedRootFiles::DiscardAll() {
  for (const auto& file : files_)
    unlink(file.first.c_str());
  files_.clear();
}

bool StagedRootFiles::ApplyAll() {
  bool ok = true;
  for (const auto& file : files_) {
    if (rename(file.first.c_str(), file.second.c_str()) != 0) {
      FailStep(kCodeRepfileF,
               "ApplyStagedRootFiles rename failed: " + file.second + " " + strerror(errno));
      unlink(file.first.c_str());
      ok = false;
    }
  }
  files_.clear();
  return ok;
}

std::string StagedRootFiles::StagedCopyOf(const std::string& name) const {
  for (const auto& file : files_) {
    if (fs::path(file.second).filename() == name)
      return file.first;
  }
  return std::string();
}

VersionFillStage::VersionFillStage(StageProgress progress) : progress_(std::move(progress)) {}

void VersionFillStage::Progress(int stage, int value) {
  if (progress_)
    progress_(stage, value);
}

bool VersionFillStage::FillFull(const PackageInfo& package,
                                const UpgradeRun& run,
                                std::string* reason) {
  return Fill(false, package, run, reason);
}

bool VersionFillStage::FillPatch(const PackageInfo& package,
                                 const UpgradeRun& run,
                                 std::string* reason) {
  return Fill(true, package, run, reason);
}

bool VersionFillStage::Fill(bool patch,
                            const PackageInfo& package,
                            const UpgradeRun& run,
                            std::string* reason) {
  const std::string function =
      patch ? "UpgradeCommonRunner::DoMergePatchFile" : "UpgradeCommonRunner::DoReplaceFile";
  UpdaterLog(kLogInfo, function + " start");
  const std::string dest = DestVersionDir();
  if (!IsRealFolder(run.unzip_dir)) {
    *reason = "replace dir exception";
    UpdaterLog(kLogError, function + " failed, reason: " + *reason);
    RunDataReporter::GetInstance()->SetStatus(
        kWorkFail, kPhaseInstall, kCodeNoFileDir,
        function + " failed, replace dir no exists. path:" + run.local_package_dir, "");
    return false;
  }
  if (IsRealFolder(dest)) {
    UpdaterLog(kLogInfo, function + " destdir is existed, dir:" + dest);
  } else {
    std::error_code error;
    fs::create_directories(dest, error);
    UpdaterLog(kLogInfo, function + " destdir is not exist create it, dir:" + dest);
  }
  RemoveLeftovers(package, dest, function);
  root_files_.DiscardAll();
  bool ok = patch ? MergePatch(package, run, dest) : DeliverFull(package, run, dest);
  // The root changes only when the whole version folder is filled and every
  // program of it can run.
  if (ok)
    ok = CheckVersionPrograms(package, run, dest);
  if (ok) {
    RunInstallStepHook("root-staged");
    ok = root_files_.ApplyAll();
    RunInstallStepHook("root-applied");
  } else {
    root_files_.DiscardAll();
  }
  if (ok) {
    UpdaterLog(kLogInfo, function + " done");
    return true;
  }
  *reason = patch ? "replace file DoMergePatchFile failed" : "replace file GetFullPackage failed";
  UpdaterLog(kLogError, function + " failed, reason: " + *reason);
  RunDataReporter::GetInstance()->Report();
  return false;
}

bool VersionFillStage::CheckVersionPrograms(const PackageInfo& package,
                                            const UpgradeRun& run,
                                            const std::string& dest) {
  // A program that cannot run is found now, while the old version is still
  // the one the launcher starts, not by the user afterwards.
  std::vector<std::string> programs;
  for (const PackageFileItem& item : package.file_group) {
    if (IsRootFile(item.name))
      continue;
    const std::string path = dest + "/" + item.name;
    if (item.name == run.master_exe_name || item.name == "Prandel" || IsProgramFile(path))
      programs.push_back(path);
  }
  const std::string launcher = root_files_.StagedCopyOf("launcher");
  if (!launcher.empty())
    programs.push_back(launcher);
  for (const std::string& program : programs) {
    if (!IsRunnableFile(program))
      return FailStep(kCodeRepfileF,
                      "UpgradeCommonRunner::CheckVersionPrograms cannot run: " + program);
  }
  return true;
}

bool VersionFillStage::DeliverFull(const PackageInfo& package,
                                   const UpgradeRun& run,
                                   const std::string& dest) {
  const std::vector<PackageFileItem>& items = package.file_group;
  if (items.empty())
    return NoItems("DoDeliverFileInner");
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
      copied = CopyCheckedFile(src, target, item.new_md5, mode, &md5);
  } else {
    copied = root_files_.Stage(src, target, item.new_md5, &md5);
  }
  if (copied == kCopyMd5Mismatch)
    return FailStep(kCodeMd5Mism,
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
    return FailStep(kCodeRepfileF, "UpgradeCommonRunner::DoDeliverFileInner try_catch msg: " +
                                       error.message() + "file name :" + src);
  return true;
}

bool VersionFillStage::MergePatch(const PackageInfo& package,
                                  const UpgradeRun& run,
                                  const std::string& dest) {
  const std::vector<PackageFileItem>& items = package.file_group;
  if (items.empty())
    return NoItems("DoMergePatchFileInner");
  const std::string kSkipText = "emojiFont/seguiemj.ttf config.ini";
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
      return FailStep(kCodeRepfileF, "UpgradeCommonRunner::DoDeliverFileInner try_catch msg: " +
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
  // The tool's exit code is not what decides: the result's MD5 does.
  int exit_code = 0;
  if (ApplyCourgettePatch(old_file, patch_file, new_file, &exit_code) &&
      CalcFileMd5(new_file) == item.new_md5) {
    // bspatch writes a plain file: a merged program keeps the old one's mode,
    // so it stays executable.
    struct stat old_info;
    if (stat(old_file.c_str(), &old_info) == 0)
      chmod(new_file.c_str(), InstalledMode(old_info.st_mode));
    return true;
  }
  std::string text = "RunCourgetteMergeFile merge file error src :" + patch_file;
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeMergeF, text, "");
  UpdaterLog(kLogError, text);
  return false;
}

bool VersionFillStage::DeliverPatchItem(const std::string& source,
                                        const std::string& destination,
                                        const PackageFileItem& item) {
  // The file keeps its mode, never set-user-id or writable by others.
  int copied = CopyCheckedFile(source, destination, std::string(), 0, nullptr);
  if (copied == 0)
    return true;
  std::error_code error(copied > 0 ? copied : EIO, std::generic_category());
  return FailStep(kCodeRepfileF, "UpgradeCommonRunner::DoDeliverFileInner try_catch msg: " +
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
      return FailStep(kCodeRepfileF, "copy launcher error:" + source + " dest:" + target, kLogInfo);
    UpdaterLog(kLogInfo, "deliver update file src:" + source + " dest:" + target);
    return true;
  }
  if (item.tag != "modified")
    return true;
  // The merged launcher must be the one the package names, or every later
  // start goes through a broken program: the tool's code and the MD5 decide,
  // and the old launcher stays until every item has succeeded.
  const std::string merged = target + ".new";
  int exit_code = -1;
  bool ran = ApplyCourgettePatch(target, source, merged, &exit_code);
  bool good = ran && exit_code == 0 && root_files_.Stage(merged, target, item.new_md5) == 0;
  unlink(merged.c_str());
  if (!good)
    return FailStep(kCodeMergeF, "merge launcher error:" + source + " dest:" + target, kLogInfo);
  return true;
}

}  // namespace runner
