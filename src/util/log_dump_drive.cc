/*
 * Decides whether a configured mount point is used for dumps and logs, and rewrites paths to lie
 * below it. ResolveLogDumpDrive checks the setting, MoveToDrive works out the new path as text,
 * and LogDumpDrive combines them: its first Apply settles drive_ or refusal_, and later calls
 * build on that outcome. The free functions at the end share one such object per process, guarded
 * by a mutex separate from the object's own.
 */
#include "src/util/log_dump_drive.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include "platform/os/folders.h"
#include "platform/os/mount_point.h"
#include "src/settings/core_settings.h"

namespace util {

namespace {

// |path| with "." and ".." taken out and no trailing '/' (but "/" stays).
std::string NormalPath(const std::string& path) {
  // The normal form can end in '/': "/home/me/x/.." becomes "/home/me/", which the loop below
  // shortens to "/home/me". Links are not followed.
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/')
    normal.pop_back();
  return normal;
}

// The character after the prefix must be '/', or "/mnt/logs2" would count as lying on "/mnt/logs".
bool IsOnDrive(const std::string& drive, const std::string& path) {
  return path.compare(0, drive.size(), drive) == 0 &&
         (path.size() == drive.size() || path[drive.size()] == '/');
}

}  // namespace

std::string ResolveLogDumpDrive(const std::string& configured,
                                const std::vector<std::string>& mount_points, std::string* why) {
  // An embedded '\0' would end c_str() early, and realpath would then judge a shorter path than
  // the one configured.
  if (configured.empty() || configured[0] != '/' ||
      configured.find('\0') != std::string::npos) {
    *why = "it is not the absolute path of a mount point";
    return std::string();
  }
  // With a null buffer realpath allocates the result, which has to be freed here. It fails when a
  // part of the path does not exist.
  char* resolved = realpath(configured.c_str(), nullptr);
  if (!resolved) {
    *why = std::string("it cannot be resolved: ") + strerror(errno);
    return std::string();
  }
  const std::string drive = resolved;
  free(resolved);
  // Comparing the resolved path accepts a link to a mount point, and also "/mnt/logs/" for
  // "/mnt/logs".
  if (std::find(mount_points.begin(), mount_points.end(), drive) == mount_points.end()) {
    *why = "\"" + drive + "\" is not a mount point";
    return std::string();
  }
  return drive;
}

std::string MoveToDrive(const std::string& drive, const std::string& path) {
  if (path.empty())
    return drive;
  if (drive == "/" || path[0] != '/')
    return path;
  const std::string normal = NormalPath(path);
  // Checked on the normal form, so "/mnt/logs/../x" is not taken for a path on "/mnt/logs"; it is
  // "/mnt/x" and moves to "/mnt/logs/mnt/x".
  if (IsOnDrive(drive, normal))
    return path;
  return normal == "/" ? drive : drive + normal;
}

LogDumpDrive::LogDumpDrive(std::string configured, MountPointReader mount_points)
    : configured_(std::move(configured)), mount_points_(std::move(mount_points)) {}

bool LogDumpDrive::MakeOwnFolders(const std::string& moved, std::string* why) {
  if (moved.size() <= drive_.size() || made_.count(moved))
    return true;
  const int error = platform::os::CreateOwnFoldersBelow(drive_, moved.substr(drive_.size() + 1));
  if (error != 0) {
    *why = "the folder \"" + moved + "\" cannot be made as this user's own: " + strerror(error);
    return false;
  }
  // Recorded only after success, so a later path that failed is tried again at its next Apply. The
  // set has no lock of its own; Apply holds mutex_ during this call.
  made_.insert(moved);
  return true;
}

bool LogDumpDrive::Apply(std::string* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!decided_) {
    // Set before the outcome is known, which makes a refusal final as well: a drive mounted later
    // is not noticed.
    decided_ = true;
    if (!configured_.empty()) {
      const std::vector<std::string> mount_points = mount_points_();
      if (mount_points.empty()) {
        refusal_ = "the mount points of this system cannot be read";
      } else {
        drive_ = ResolveLogDumpDrive(configured_, mount_points, &refusal_);
        // The first path serves as the trial. If its folders cannot be made, the drive is dropped
        // for all later paths too, and refusal_ keeps the reason.
        if (!drive_.empty() && !MakeOwnFolders(MoveToDrive(drive_, *path), &refusal_))
          drive_.clear();
      }
    }
  }
  if (drive_.empty() || (!path->empty() && (*path)[0] != '/'))
    return false;
  const std::string moved = MoveToDrive(drive_, *path);
  if (moved != *path) {
    // The reason stays local because one path's failure does not revoke the drive, and refusal_
    // speaks only of the drive.
    std::string why;
    if (!MakeOwnFolders(moved, &why))
      return false;
  }
  *path = moved;
  return true;
}

std::string LogDumpDrive::refusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusal_;
}

namespace {

std::mutex g_process_drive_mutex;

// The process's decision, made at the first use and kept for the process.
std::shared_ptr<LogDumpDrive>& ProcessDriveSlot() {
  static auto* slot = new std::shared_ptr<LogDumpDrive>;
  return *slot;
}

// Returns a shared pointer by value, so a reset on another thread cannot destroy the object while
// a caller is still inside Apply.
std::shared_ptr<LogDumpDrive> ProcessDrive() {
  std::lock_guard<std::mutex> lock(g_process_drive_mutex);
  std::shared_ptr<LogDumpDrive>& drive = ProcessDriveSlot();
  if (!drive) {
    drive = std::make_shared<LogDumpDrive>(settings::GetCoreSettings()->log_dump_drive,
                                           [] { return platform::os::ListMountPoints(); });
  }
  return drive;
}

}  // namespace

bool ApplyLogDumpDrive(std::string* path) {
  return ProcessDrive()->Apply(path);
}

std::string LogDumpDriveRefusal() {
  return ProcessDrive()->refusal();
}

void ResetLogDumpDriveForTesting() {
  std::lock_guard<std::mutex> lock(g_process_drive_mutex);
  ProcessDriveSlot().reset();
}

}  // namespace util
