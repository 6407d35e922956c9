/*
 * Runs a child process under an owner that never leaves it running: a time-out, a new Start or
 * destruction kills and reaps it. A pid_ of -1 means there is no child to wait for or kill.
 */
#include "testing/support/child_process_runner.h"

#include <errno.h>

#include "platform/os/process_control.h"

namespace zarn_testing {

namespace {

// A child that got SIGKILL ends almost at once; this only bounds the reap.
constexpr int kReapTimeoutMs = 10000;

}  // namespace

int RunChildProcess(const platform::os::SpawnOptions& options, int timeout_ms, int* exit_code) {
  ScopedChildProcess child;
  int error = child.Start(options);
  if (error != 0)
    return error;
  return child.Wait(timeout_ms, exit_code);
}

ScopedChildProcess::~ScopedChildProcess() {
  Kill();
}

int ScopedChildProcess::Start(const platform::os::SpawnOptions& options) {
  Kill();
  return platform::os::SpawnProcess(options, &pid_);
}

int ScopedChildProcess::Wait(int timeout_ms, int* exit_code) {
  if (pid_ <= 0)
    return ECHILD;
  int error = platform::os::WaitForProcessExit(pid_, timeout_ms, exit_code);
  if (error == ETIMEDOUT) {
    Kill();
    return ETIMEDOUT;
  }
  // Forgetting the child here keeps the destructor from killing a process number that has already
  // been reaped.
  pid_ = -1;
  return error;
}

void ScopedChildProcess::Kill() {
  if (pid_ <= 0)
    return;
  platform::os::KillProcess(pid_);
  platform::os::WaitForProcessExit(pid_, kReapTimeoutMs, nullptr);
  pid_ = -1;
}

}  // namespace zarn_testing
