#include "platform/os/tool_runner.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/os/process_spawn.h"

namespace platform {
namespace os {

namespace {

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Whether the child has ended, without reaping it: while it stays a zombie its
// pid and process group cannot be reused, so Kill() stays safe until reaped.
bool HasEnded(pid_t pid) {
  siginfo_t info = {};
  int result;
  do {
    result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  return result < 0 || info.si_pid == pid;
}

}  // namespace

RunningTool::RunningTool(pid_t pid) : pid_(pid), pidfd_(OpenPidFd(pid)) {}

RunningTool::~RunningTool() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!reaped_) {
      killpg(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
  }
  if (pidfd_ >= 0)
    close(pidfd_);
}

std::unique_ptr<RunningTool> RunningTool::Start(const std::vector<std::string>& argv, int* error) {
  SpawnOptions options;
  options.argv = argv;
  options.die_with_parent = true;
  options.own_process_group = true;
  options.null_standard_streams = true;
  pid_t pid = -1;
  int result = SpawnProcess(options, &pid);
  if (error)
    *error = result;
  if (result != 0)
    return nullptr;
  return std::unique_ptr<RunningTool>(new RunningTool(pid));
}

int RunningTool::Wait(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
  int pause_ms = 1;
  while (!HasEnded(pid_)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      Kill();
      break;
    }
    if (pidfd_ >= 0) {
      pollfd entry = {pidfd_, POLLIN, 0};
      poll(&entry, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      pause_ms = pause_ms < 50 ? pause_ms * 2 : 50;
    }
  }
  int status = 0;
  std::lock_guard<std::mutex> guard(mutex_);
  if (reaped_)
    return kToolKilled;
  // The group may hold processes the tool started; none may outlive the run.
  // Signalled before reaping, while the ended leader still holds the group id.
  killpg(pid_, SIGKILL);
  pid_t reaped;
  do {
    reaped = waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  reaped_ = true;
  if (reaped == pid_ && WIFEXITED(status))
    return WEXITSTATUS(status);
  return kToolKilled;
}

void RunningTool::Kill() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!reaped_)
    killpg(pid_, SIGKILL);
}

int RunTool(const std::vector<std::string>& argv, int timeout_ms) {
  std::unique_ptr<RunningTool> tool = RunningTool::Start(argv);
  if (!tool)
    return kToolNotStarted;
  return tool->Wait(timeout_ms);
}

}  // namespace os
}  // namespace platform
