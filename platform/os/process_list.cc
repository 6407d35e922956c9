/*
 * Reads facts about processes from their /proc entries. ListUserProcesses passes each numeric
 * entry to GetUserProcess, which checks the owner before it reads the parent and the executable;
 * KillUserProcess puts the same check in front of KillProcess. A process can vanish between any
 * two reads, so a failed read is mostly reported as ESRCH or skipped.
 */
#include "platform/os/process_list.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/os/process_control.h"

namespace platform {
namespace os {
namespace {

bool ReadParent(pid_t pid, pid_t* parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return false;
  // The command name in parentheses may hold spaces and ')'; the fields after
  // the last ')' are fixed: state, then the parent's pid.
  size_t close = line.rfind(')');
  if (close == std::string::npos)
    return false;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long parent_pid = 0;
  if (!(rest >> state >> parent_pid))
    return false;
  *parent = static_cast<pid_t>(parent_pid);
  return true;
}

}  // namespace

int GetProcessStartTime(pid_t pid, unsigned long long* start_ticks) {
  if (pid <= 0 || !start_ticks)
    return EINVAL;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in)
    return ESRCH;
  std::string line;
  if (!std::getline(in, line))
    return ESRCH;
  size_t close = line.rfind(')');
  if (close == std::string::npos)
    return EIO;
  // After the command name: state is field 3, start time field 22.
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // Skips the 19 fields from 3 to 21, which leaves the stream at field 22.
  for (int index = 3; index < 22; ++index) {
    if (!(rest >> field))
      return EIO;
  }
  unsigned long long ticks = 0;
  if (!(rest >> ticks))
    return EIO;
  *start_ticks = ticks;
  return 0;
}

std::vector<std::string> GetProcessArguments(pid_t pid) {
  std::vector<std::string> arguments;
  if (pid <= 0)
    return arguments;
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string word;
  // Splitting at NUL keeps empty arguments: the bytes a, NUL, NUL, b, NUL give "a", "" and "b".
  while (std::getline(in, word, '\0'))
    arguments.push_back(word);
  return arguments;
}

int GetUserProcess(pid_t pid, ProcessInfo* info) {
  if (pid <= 0)
    return EINVAL;
  std::string folder = "/proc/" + std::to_string(pid);
  struct stat owner {};
  if (stat(folder.c_str(), &owner) != 0)
    return ESRCH;
  if (owner.st_uid != getuid())
    return EPERM;
  // Filled locally and copied out at the end, so |info| is unchanged on error.
  ProcessInfo result;
  result.pid = pid;
  if (!ReadParent(pid, &result.parent))
    return ESRCH;
  char path[PATH_MAX];
  // readlink adds no terminator, hence the byte kept back for it. On failure the executable stays
  // empty and the process still counts.
  ssize_t length = readlink((folder + "/exe").c_str(), path, sizeof(path) - 1);
  if (length > 0) {
    path[length] = '\0';
    result.executable = path;
    // A replaced executable still runs; the kernel marks its old path.
    const std::string deleted = " (deleted)";
    if (result.executable.size() > deleted.size() &&
        result.executable.compare(result.executable.size() - deleted.size(), deleted.size(),
                                  deleted) == 0) {
      result.executable.resize(result.executable.size() - deleted.size());
    }
  }
  *info = result;
  return 0;
}

int ListUserProcesses(std::vector<ProcessInfo>* processes) {
  DIR* dir = opendir("/proc");
  if (!dir)
    return errno;
  // Cleared only once /proc is open, so a failed call leaves the caller's list as it was.
  processes->clear();
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only names that are a positive number throughout are processes: "self" parses as 0, and
    // anything after the digits fails the end check.
    if (pid <= 0 || !end || *end != '\0')
      continue;
    ProcessInfo info;
    if (GetUserProcess(static_cast<pid_t>(pid), &info) == 0)
      processes->push_back(info);
  }
  closedir(dir);
  return 0;
}

int KillUserProcess(pid_t pid, int grace_ms) {
  ProcessInfo info;
  int error = GetUserProcess(pid, &info);
  // A process already gone counts as ended, as in KillProcess.
  if (error == ESRCH)
    return 0;
  if (error != 0)
    return error;
  return KillProcess(pid, grace_ms);
}

}  // namespace os
}  // namespace platform
