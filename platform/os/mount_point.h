// Which file system holds a path, and how much room it has left: the Linux
// counterparts of a path's drive letter and of the free space of that drive.
#ifndef PLATFORM_OS_MOUNT_POINT_H_
#define PLATFORM_OS_MOUNT_POINT_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {
namespace os {

// The mount point of the file system that holds |path|: the longest mount
// point in /proc/self/mountinfo that is |path| or one of its parent folders,
// after resolving the nearest existing folder of |path| (links included).
// "/" when nothing longer matches; empty for a relative or empty path.
std::string MountPointOfPath(const std::string& path);

// The mount point for |path| among the mount points listed in |mountinfo_text|
// (the format of /proc/self/mountinfo); |path| is taken as already resolved.
std::string MountPointFromMountInfo(const std::string& path, const std::string& mountinfo_text);

// The mount points listed in |mountinfo_text| (the format of
// /proc/self/mountinfo), unescaped, in the order listed; lines without an
// absolute mount point are skipped.
std::vector<std::string> MountPointsFromMountInfo(const std::string& mountinfo_text);

// The mount points of this process's file systems: the drives of this system.
// Empty when the list cannot be read.
std::vector<std::string> ListMountPoints();

// Reads the mount list from |path| instead of /proc/self/mountinfo, for
// ListMountPoints and MountPointOfPath (tests stand in mounts this machine
// cannot make); an empty path restores the real list.
void SetMountInfoFileForTesting(const std::string& path);

// The nearest folder of |path| that exists: |path| itself or its closest
// existing parent. Empty for a relative or empty path.
std::string NearestExistingFolder(const std::string& path);

struct FreeSpace {
  // Bytes the calling user may still write (statvfs f_bavail).
  uint64_t available_to_caller = 0;
  // Bytes free on the file system, reserved blocks included (f_bfree).
  uint64_t total_free = 0;
};

// The free space of the file system that holds |path|, measured at its
// nearest existing folder. 0 or an errno value (ENOENT for a relative path).
int GetFreeSpace(const std::string& path, FreeSpace* space);

// Replaces GetFreeSpace's answers (tests stand in volumes of any size);
// an empty function restores the real measurement.
using FreeSpaceProvider = std::function<int(const std::string& path, FreeSpace* space)>;
void SetFreeSpaceProviderForTesting(FreeSpaceProvider provider);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_MOUNT_POINT_H_
