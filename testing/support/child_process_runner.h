#ifndef TESTING_SUPPORT_CHILD_PROCESS_RUNNER_H_
#define TESTING_SUPPORT_CHILD_PROCESS_RUNNER_H_

#include <sys/types.h>

#include "platform/os/process_spawn.h"

namespace zarn_testing {

// Runs a child to its end, waiting at most |timeout_ms|. Returns 0 and sets
// |exit_code|; ETIMEDOUT after killing and reaping a child that overran; or the
// error of the start. A test never hangs on a stuck child.
int RunChildProcess(const platform::os::SpawnOptions& options, int timeout_ms, int* exit_code);

// A child running in the background of a test, killed and reaped when the
// object goes, so that a failed assertion leaves no process behind.
class ScopedChildProcess {
 public:
  ScopedChildProcess() = default;
  ~ScopedChildProcess();
  ScopedChildProcess(const ScopedChildProcess&) = delete;
  ScopedChildProcess& operator=(const ScopedChildProcess&) = delete;

  // Returns 0 or the error of the start; a running child is ended first.
  int Start(const platform::os::SpawnOptions& options);
  // Waits up to |timeout_ms| for the child to end by itself; 0, ETIMEDOUT or
  // ECHILD when none runs.
  int Wait(int timeout_ms, int* exit_code);
  // Sends SIGKILL and reaps; the exit code is ignored.
  void Kill();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_CHILD_PROCESS_RUNNER_H_
