/*
 * Forks a child that runs the write with a hook installed, and tells from the child's wait status
 * whether the hook killed it.
 */
#include "testing/support/killed_write.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn_testing {

namespace {

platform::base::WholeFileWriter::Step g_stop_at;

void KillAtStep(platform::base::WholeFileWriter::Step reached, void*) {
  if (reached == g_stop_at)
    raise(SIGKILL);
}

}  // namespace

bool KillWriteAt(platform::base::WholeFileWriter::Step step, const std::function<void()>& write) {
  const pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    // Set after the fork, so the step and the hook exist in the child alone and the parent's own
    // writes go on.
    g_stop_at = step;
    platform::base::WholeFileWriter::SetStepHookForTesting(&KillAtStep, nullptr);
    write();
    _exit(0);  // the step never came
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      return false;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace zarn_testing
