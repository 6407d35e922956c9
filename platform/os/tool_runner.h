// Runs an outside command-line tool the way a program waits for a helper it
// starts hidden: no shell, no console, only the exit code counts.
#ifndef PLATFORM_OS_TOOL_RUNNER_H_
#define PLATFORM_OS_TOOL_RUNNER_H_

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace os {

// The exit codes of a tool run besides the tool's own exit status.
constexpr int kToolNotStarted = -2;
// Ended by a signal: killed, crashed, or over its time limit. Told apart from
// an exit status of 128 + N, which a tool may return itself.
constexpr int kToolKilled = -1;

// One started tool. Kill() may be called from any thread while another waits.
class RunningTool {
 public:
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // Starts |argv| (argv[0] the program's path) without a shell, in a process
  // group of its own, with standard streams on /dev/null, dying with this
  // process. Null when it cannot be started (errno in |error| when given).
  static std::unique_ptr<RunningTool> Start(const std::vector<std::string>& argv,
                                            int* error = nullptr);

  // Waits for the tool to end, at most |timeout_ms| (a tool over the limit is
  // killed with its group). Answers its exit status, or kToolKilled. Call once.
  int Wait(int timeout_ms);

  // Ends the tool's whole process group with SIGKILL. Does nothing once the
  // tool has been reaped, so a reused pid is never signalled.
  void Kill();

  pid_t pid() const { return pid_; }

 private:
  explicit RunningTool(pid_t pid);

  const pid_t pid_;
  int pidfd_ = -1;
  std::mutex mutex_;
  bool reaped_ = false;
};

// Start + Wait in one: the exit status, kToolKilled, or kToolNotStarted.
int RunTool(const std::vector<std::string>& argv, int timeout_ms);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_TOOL_RUNNER_H_
