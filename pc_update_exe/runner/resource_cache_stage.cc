/*
 * Replaces the extensions and local pages caches with those of the new version. In update mode 0
 * it first tries to rename the unpacked folders into place; in other modes, or when a rename
 * fails, it copies both trees from the target version's folder. Each old cache is deleted just
 * before its replacement, so a failure can leave a cache missing or partial. The
 * default_version.json marker is therefore removed on failure and, when copying, written after
 * both trees.
 */
#include "pc_update_exe/runner/resource_cache_stage.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/util/updater_log.h"

namespace runner {

namespace fs = std::filesystem;

namespace {

constexpr char kDefaultVersionFile[] = "default_version.json";

std::string CopyFailure(const std::error_code& error,
                        const std::string& source,
                        const std::string& target) {
  return "ec: " + std::to_string(error.value()) + ", Reason: copy file failed, src_file=" + source +
         ", dest_dir=" + target + ", msg=" + error.message();
}

// One entry of a cache tree: a link is copied as the link itself, never what
// it points to.
std::error_code CopyEntry(const std::string& path,
                          const std::string& target,
                          const fs::file_status& status) {
  // Parent folders are made here, file by file, because CopyTree passes no folders. A link's
  // target path is cleared first since copy_symlink fails on an existing name, while removing a
  // missing one is no error.
  std::error_code step;
  fs::create_directories(fs::path(target).parent_path(), step);
  if (step)
    return step;
  if (fs::is_symlink(status)) {
    fs::remove(target, step);
    if (!step)
      fs::copy_symlink(path, target, step);
  } else {
    fs::copy_file(path, target, fs::copy_options::overwrite_existing, step);
  }
  return step;
}

}  // namespace

ResourceCacheStage::ResourceCacheStage(StageProgress progress, StageWait wait)
    : progress_(std::move(progress)), wait_(std::move(wait)) {}

bool ResourceCacheStage::Run(const UpgradeRun& run) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  if (run.update_mode == 0) {
    if (TryMove(run))
      return true;
    // The failed move is reported with the status TryMove recorded, even though the copy below may
    // still succeed.
    reporter->Report();
  }
  std::string message;
  if (!Copy(&message)) {
    reporter->Report();
    return false;
  }
  return true;
}

bool ResourceCacheStage::TryMove(const UpgradeRun& run) {
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::TryMoveCacheFile start");
  const std::pair<std::string, std::string> moves[] = {
      {run.unzip_dir + "/extensions", ExtensionsCacheDir()},
      {run.unzip_dir + "/localpages", LocalPagesCacheDir()},
  };
  for (const auto& move : moves) {
    // A folder the package did not bring is no failure: its present cache stays, and the move can
    // still answer true.
    if (!IsRealFolder(move.first))
      continue;
    // A rename cannot replace a folder that has contents, so the old cache goes first.
    DeletePath(move.second);
    wait_(500);
    std::error_code error;
    fs::create_directories(fs::path(move.second).parent_path(), error);
    // A move to another file system fails here (EXDEV); the copy follows.
    if (!error)
      fs::rename(move.first, move.second, error);
    if (error) {
      std::string message = "ec: " + std::to_string(error.value()) +
                            ", Reason: src_dir=" + move.first + ", dest_dir=" + move.second +
                            ", em=" + error.message();
      std::string text = "UpgradeCommonRunner::TryMoveCacheFile failed, msg=" + message;
      UpdaterLog(kLogError, text);
      // This also happens when the extensions failed before the local pages were touched: the
      // marker goes, whichever folder was at fault.
      DeletePath(LocalPagesCacheDir() + "/" + kDefaultVersionFile);
      RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeRepfileF, text, "");
      return false;
    }
  }
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::TryMoveCacheFile done");
  return true;
}

bool ResourceCacheStage::Copy(std::string* message) {
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::CopyCacheFile start");
  const std::string dest = DestVersionDir();
  // Both trees share one total, so progress does not start again at the second. With 10 extension
  // files and 30 local page files, the fifth page gives (5 + 10) * 100 / 40 = 37.
  int total = CountFiles(dest + "/localpages") + CountFiles(dest + "/extensions");
  int done = 0;
  bool ok = true;
  const std::pair<std::string, std::string> copies[] = {
      {dest + "/extensions", ExtensionsCacheDir()},
      {dest + "/localpages", LocalPagesCacheDir()},
  };
  for (const auto& copy : copies) {
    // After a failed tree the other is skipped, before its old cache is deleted.
    if (!ok || !IsRealFolder(copy.first))
      continue;
    DeletePath(copy.second);
    wait_(500);
    ok = CopyTree(copy.first, copy.second, total, &done, message);
  }
  if (!ok) {
    DeletePath(LocalPagesCacheDir() + "/" + kDefaultVersionFile);
    UpdaterLog(kLogError, "UpgradeCommonRunner::CopyCacheFile failed, msg=" + *message);
    return false;
  }
  CopyMarker(dest);
  return true;
}

void ResourceCacheStage::CopyMarker(const std::string& dest) {
  // The marker goes last: the client takes the local pages as complete once
  // it is there. Without it the client only reads the pages again.
  std::error_code error;
  // CopyTree makes folders only for files it copies, so the cache folder may not exist yet.
  fs::create_directories(LocalPagesCacheDir(), error);
  if (!error)
    fs::copy_file(dest + "/localpages/" + kDefaultVersionFile,
                  LocalPagesCacheDir() + "/" + kDefaultVersionFile, fs::copy_options::skip_existing,
                  error);
  if (error) {
    UpdaterLog(kLogError, "UpgradeCommonRunner::CopyCacheFile failed, msg=ec: " +
                              std::to_string(error.value()) +
                              ", Reason: copy default_version.json, " + error.message());
    return;
  }
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::CopyCacheFile done");
}

int ResourceCacheStage::CountFiles(const std::string& folder) {
  int count = 0;
  std::error_code error;
  // A missing folder sets the error at once and counts as 0. An error midway keeps the count so
  // far, which only affects the progress shown.
  fs::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    // The entry's own status is used, so a link to a folder counts as one file, just as CopyTree
    // copies it.
    if (!fs::is_directory(it->symlink_status()))
      ++count;
  }
  return count;
}

bool ResourceCacheStage::CopyTree(const std::string& source,
                                  const std::string& destination,
                                  int total,
                                  int* done,
                                  std::string* message) {
  int copied = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(source, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status();
    // Folders are created only for the files in them, so empty ones do not appear in the cache.
    if (fs::is_directory(status))
      continue;
    const std::string path = it->path().string();
    // Held back for CopyMarker, so that a copy broken off midway does not leave the local pages
    // marked as complete.
    if (path.find(kDefaultVersionFile) != std::string::npos)
      continue;
    std::string target = path;
    // The iterator builds its paths from the source, so the match is at the start: with source
    // /v/localpages and destination /c/localpages, /v/localpages/a/b.png becomes
    // /c/localpages/a/b.png.
    target.replace(target.find(source), source.size(), destination);
    const std::error_code step = CopyEntry(path, target, status);
    if (step) {
      *message = CopyFailure(step, path, target);
      return false;
    }
    ++copied;
    // The check on the total prevents a division by zero, and the cap keeps the last file from
    // showing 100.
    if (total > 0 && progress_)
      progress_(kStageResInit, std::min(99, (copied + *done) * 100 / total));
  }
  // The loop also ends when the walk itself fails, so an unreadable folder must be told apart from
  // a finished tree here.
  if (error) {
    *message = CopyFailure(error, source, destination);
    return false;
  }
  *done += copied;
  return true;
}

}  // namespace runner
