#ifndef PLATFORM_OS_PROCESS_CONTROL_H_
#define PLATFORM_OS_PROCESS_CONTROL_H_

#include <sys/types.h>

namespace platform {
namespace os {

// Whether |pid| names a running process. A zombie (ended, not yet reaped)
// counts as ended.
bool IsProcessAlive(pid_t pid);

// Ends |pid|. With |grace_ms| > 0 the process is first sent SIGTERM and given
// that long to end before SIGKILL; otherwise it gets SIGKILL at once. Does not
// reap a child of ours: call WaitForProcessExit for its exit code. Returns 0
// (also when the process had already ended), EINVAL for a pid <= 0, or EPERM.
int KillProcess(pid_t pid, int grace_ms = 0);

// Waits up to |timeout_ms| for our child |pid| to end and reaps it. Returns 0
// and sets |exit_code| (the exit status, or 128 + the signal number for a child
// ended by a signal, as shells report it), ETIMEDOUT while it still runs, or
// ECHILD when |pid| is not an unreaped child of this process.
int WaitForProcessExit(pid_t pid, int timeout_ms, int* exit_code);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_PROCESS_CONTROL_H_
