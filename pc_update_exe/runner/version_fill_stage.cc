#include "pc_update_exe/runner/version_fill_stage.h"

#include <string.h>

#include <filesystem>
#include <memory>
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

bool IsRootFile(const std::string& name) {
  return name == "launcher" || name == "config.ini";
}

bool FailInstallStep(int code, const std::string& text, int level) {
  UpdaterLog(level, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, code, text, "");
  return false;
}

VersionFillStage::VersionFillStage(StageProgress progress) : progress_(std::move(progress)) {}

VersionFillStage::~VersionFillStage() {
  DiscardStagedFile(staged_config_);
}

std::string VersionFillStage::TakeStagedConfig() {
  std::string staged;
  staged.swap(staged_config_);
  return staged;
}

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
  root_files_.DiscardAll();
  DiscardStagedFile(staged_config_);
  staged_config_.clear();
  version_files_ = std::make_unique<StagedCopyBatch>(dest);
  bool ok = patch ? MergePatch(package, run, dest) : DeliverFull(package, run, dest);
  // The version folder's copies made so far go in once their bytes are on
  // the disk, also when a later item failed, as each went in at once before
  // they were flushed together; copies that cannot go in are removed.
  const int committed = version_files_->Commit();
  version_files_.reset();
  if (committed != 0 && ok)
    ok = FailInstallStep(kCodeRepfileF, function + " the new files did not go in: " +
                                            std::string(strerror(committed)));
  // The root changes only when the whole version folder is filled and every
  // program of it can run.
  if (ok)
    ok = CheckVersionPrograms(package, run, dest);
  if (ok) {
    RunInstallStepHook("root-staged");
    // config.ini names the version: it goes in last, after the new files
    // have reached the disk (the post-install stage).
    staged_config_ = root_files_.Take("config.ini");
    ok = root_files_.ApplyAll();
    if (!ok) {
      DiscardStagedFile(staged_config_);
      staged_config_.clear();
    }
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
      return FailInstallStep(kCodeRepfileF,
                             "UpgradeCommonRunner::CheckVersionPrograms cannot run: " + program);
  }
  return true;
}

}  // namespace runner
