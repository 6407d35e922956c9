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

// Ends |pid| as KillProcess does, but only when it runs as this user (EPERM
// otherwise), so a reused pid of someone else is never signalled.
int KillUserProcess(pid_t pid, int grace_ms = 0);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_PROCESS_LIST_H_
