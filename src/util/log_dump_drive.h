// The optional move of the crash dumps and log files to another drive (app.json
// "log_dump_drive"). On this system a drive is a mount point: the setting
// names one by its path, and a path moved to it is the same path below that
// mount point, as a drive letter moves C:\Users\me to D:\Users\me. With the
// drive "/mnt/logs" the data folder /home/me/.local/share becomes
// /mnt/logs/home/me/.local/share.
#ifndef SRC_UTIL_LOG_DUMP_DRIVE_H_
#define SRC_UTIL_LOG_DUMP_DRIVE_H_

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace util {

// The mount point that |configured| names, or empty with the reason in
// |why|: |configured| must be an absolute path that, with its links and ".."
// resolved, is one of |mount_points|. The answer is the resolved path.
std::string ResolveLogDumpDrive(const std::string& configured,
                                const std::vector<std::string>& mount_points, std::string* why);

// |path| moved to |drive|: the drive itself for an empty path; |path|
// unchanged for the drive "/", for a path already on |drive| and for a
// relative path; else |drive| followed by |path| with its "." and ".." parts
// taken out as text (so it stays below |drive|).
std::string MoveToDrive(const std::string& drive, const std::string& path);

// The drive decision of one process: made at the first Apply, never revisited.
class LogDumpDrive {
 public:
  using MountPointReader = std::function<std::vector<std::string>()>;
  LogDumpDrive(std::string configured, MountPointReader mount_points);

  // The first call decides from the configured value and the mount points
  // read then. A drive is accepted when the value names a mount point and the
  // folders of the first path moved to it can be made as this user's own
  // (see platform::os::CreateOwnFoldersBelow); they are made then. Every call,
  // when a drive is accepted, moves |path| to it; a later path whose folders
  // cannot be made so stays unchanged (and gives false), as does a relative
  // path. Answers whether |path| is on the accepted drive.
  bool Apply(std::string* path);

  // Why the configured drive is not used; empty when it is or when none is
  // configured or the decision is still to come.
  std::string refusal() const;

 private:
  bool MakeOwnFolders(const std::string& moved, std::string* why);

  const std::string configured_;
  const MountPointReader mount_points_;
  mutable std::mutex mutex_;
  bool decided_ = false;
  std::string drive_;  // the accepted mount point; empty when none
  std::string refusal_;
  std::set<std::string> made_;  // moved paths whose folders are known to be ours
};

// The process's decision, from the installed settings' log_dump_drive and
// the mount points of this system (platform::os::ListMountPoints). Callers
// pass the local application data folder: the crash-dump root, the dumps
// folder and the logs folder move, nothing else.
bool ApplyLogDumpDrive(std::string* path);

// LogDumpDrive::refusal of the process's decision, for the start-up's log.
std::string LogDumpDriveRefusal();

// Forgets the process's decision: the next ApplyLogDumpDrive decides anew from
// the settings installed then (tests of the callers).
void ResetLogDumpDriveForTesting();

}  // namespace util

#endif  // SRC_UTIL_LOG_DUMP_DRIVE_H_
