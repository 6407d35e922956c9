// The processes of this user, as Toolhelp snapshots list them on Windows.
#ifndef PLATFORM_OS_PROCESS_LIST_H_
#define PLATFORM_OS_PROCESS_LIST_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {
namespace os {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string executable;  // full path; empty when it cannot be read
};

// Every process running as this user (real uid). Processes that vanish or
// cannot be read while listing are skipped. Returns 0 or an errno value.
int ListUserProcesses(std::vector<ProcessInfo>* processes);

// One process of this user; ESRCH when gone, EPERM for another user's.
int GetUserProcess(pid_t pid, ProcessInfo* info);

// When |pid| started, in clock ticks after boot (field 22 of /proc/<pid>/stat).
// With the pid it names one process for the life of the system, so a record
// of a process is never mistaken for a later one that reuses its pid. 0, ESRCH
// when gone, or EIO when the entry cannot be read.
int GetProcessStartTime(pid_t pid, unsigned long long* start_ticks);

// The argument list of a running process (/proc/<pid>/cmdline); empty when
// gone. A script started by path shows as its interpreter, then the script.
std::vector<std::string> GetProcessArguments(pid_t pid);

// Ends |pid| as KillProcess does, but only when it runs as this user (EPERM
// otherwise), so a reused pid of someone else is never signalled.
int KillUserProcess(pid_t pid, int grace_ms = 0);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_PROCESS_LIST_H_
