/*
 * Notes the device and inode of each regular file in a folder, then looks for the same pair behind
 * the descriptors of this user's other processes. The answer is a snapshot: a file may be opened
 * or closed right after its check.
 */
#include "platform/os/open_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/os/process_list.h"

namespace platform {
namespace os {

std::set<std::string> FilesHeldOpenByOthers(const std::string& folder) {
  std::set<std::string> held;
  std::vector<std::pair<std::pair<dev_t, ino_t>, std::string>> entries;
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return held;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    std::string path = folder + "/" + name;
    struct stat info;
    // lstat leaves symbolic links out instead of following them to their targets.
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      entries.push_back({{info.st_dev, info.st_ino}, path});
  }
  closedir(dir);
  if (entries.empty())
    return held;

  std::vector<ProcessInfo> processes;
  ListUserProcesses(&processes);
  pid_t self = getpid();
  for (const ProcessInfo& process : processes) {
    if (process.pid == self)
      continue;
    std::string fd_folder = "/proc/" + std::to_string(process.pid) + "/fd";
    DIR* fds = opendir(fd_folder.c_str());
    // The process may have ended since it was listed; it then adds nothing.
    if (!fds)
      continue;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.')
        continue;
      struct stat info;
      // stat follows the descriptor's link to the open file itself.
      if (stat((fd_folder + "/" + fd->d_name).c_str(), &info) != 0)
        continue;
      // No early break: hard links in the folder share one inode, and each path is reported.
      for (const auto& entry : entries) {
        if (entry.first.first == info.st_dev && entry.first.second == info.st_ino)
          held.insert(entry.second);
      }
    }
    closedir(fds);
  }
  return held;
}

}  // namespace os
}  // namespace platform
