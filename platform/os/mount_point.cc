/*
 * Finds the mount point a path lies on and the free space there, also for paths that do not exist
 * yet, by climbing to the nearest existing folder first. Reading the mount table is kept apart
 * from parsing it, so the parsing functions work on whatever text they are given. The table's file
 * name and the free space provider can be replaced; each has its own mutex and is copied out under
 * it before use.
 */
#include "platform/os/mount_point.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace platform {
namespace os {
namespace {

std::mutex& ProviderMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty by default, which means statvfs is asked. Hold ProviderMutex while using the reference.
FreeSpaceProvider& Provider() {
  static FreeSpaceProvider provider;
  return provider;
}

// mountinfo escapes blanks, tabs, line breaks and backslashes as \ooo.
std::string Unescape(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A first digit of at most 3 keeps the result
    // within a byte: "\377" is 255. Other backslashes are copied as they are.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

std::mutex& MountInfoMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& MountInfoFile() {
  static std::string* file = new std::string("/proc/self/mountinfo");
  return *file;
}

std::string ReadMountInfo() {
  std::string file;
  {
    std::lock_guard<std::mutex> lock(MountInfoMutex());
    file = MountInfoFile();
  }
  // A file that cannot be opened gives empty text, and the mount point then comes out as "/".
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "/mnt/a" covers "/mnt/a" and "/mnt/a/b" but not "/mnt/ab", hence the test for a slash after the
// prefix.
bool IsFolderOrParent(const std::string& mount_point, const std::string& path) {
  if (mount_point == "/")
    return true;
  return path.compare(0, mount_point.size(), mount_point) == 0 &&
         (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

}  // namespace

std::string NearestExistingFolder(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return std::string();
  std::string folder = path;
  // If only "/data" exists, "/data/new/x" is cut to "/data/new" and then to "/data". A regular
  // file is stepped over as well.
  while (folder.size() > 1) {
    struct stat info;
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      return folder;
    size_t slash = folder.find_last_of('/');
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
  return "/";
}

std::vector<std::string> MountPointsFromMountInfo(const std::string& mountinfo_text) {
  std::vector<std::string> mount_points;
  std::istringstream lines(mountinfo_text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point))
      continue;
    // Only after the split, since an unescaped blank would have broken the path into two fields.
    mount_point = Unescape(mount_point);
    if (mount_point.empty() || mount_point[0] != '/')
      continue;
    mount_points.push_back(mount_point);
  }
  return mount_points;
}

std::vector<std::string> ListMountPoints() {
  return MountPointsFromMountInfo(ReadMountInfo());
}

void SetMountInfoFileForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(MountInfoMutex());
  MountInfoFile() = path.empty() ? "/proc/self/mountinfo" : path;
}

std::string MountPointFromMountInfo(const std::string& path, const std::string& mountinfo_text) {
  std::string best = "/";
  for (const std::string& mount_point : MountPointsFromMountInfo(mountinfo_text)) {
    // The longest match is the innermost mount: for "/home/u/x", "/home/u" wins over "/home" and
    // "/".
    if (IsFolderOrParent(mount_point, path) && mount_point.size() > best.size())
      best = mount_point;
  }
  return best;
}

std::string MountPointOfPath(const std::string& path) {
  std::string folder = NearestExistingFolder(path);
  if (folder.empty())
    return std::string();
  // Symbolic links may lead to another mount, so the real path is what must be compared. If it
  // cannot be resolved, the folder is used as found.
  char* resolved = realpath(folder.c_str(), nullptr);
  if (resolved) {
    folder = resolved;
    free(resolved);
  }
  return MountPointFromMountInfo(folder, ReadMountInfo());
}

int GetFreeSpace(const std::string& path, FreeSpace* space) {
  FreeSpaceProvider provider;
  {
    std::lock_guard<std::mutex> lock(ProviderMutex());
    provider = Provider();
  }
  // Called without the mutex, so a provider may itself set another one without a deadlock.
  if (provider)
    return provider(path, space);
  std::string folder = NearestExistingFolder(path);
  if (folder.empty())
    return ENOENT;
  struct statvfs info;
  if (statvfs(folder.c_str(), &info) != 0)
    return errno;
  // Block counts are in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes. f_bavail leaves
  // out the blocks reserved for privileged users, f_bfree includes them.
  space->available_to_caller = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  space->total_free = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
  return 0;
}

void SetFreeSpaceProviderForTesting(FreeSpaceProvider provider) {
  std::lock_guard<std::mutex> lock(ProviderMutex());
  // An empty provider brings statvfs back.
  Provider() = std::move(provider);
}

}  // namespace os
}  // namespace platform
