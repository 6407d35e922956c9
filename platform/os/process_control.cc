/*
 * Probes, ends and reaps processes by polling with growing pauses against a steady-clock deadline.
 * KillProcess relies on IsProcessAlive, which counts a zombie as ended, so a child that nobody has
 * reaped yet does not use up the grace time.
 */
#include "platform/os/process_control.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace platform {
namespace os {

namespace {

using Clock = std::chrono::steady_clock;

bool IsZombie(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line))
    return false;
  // The state follows the command name, which is in parentheses and may itself
  // hold spaces or parentheses.
  size_t close = line.rfind(')');
  // In "42 (a) b) S 1" the last parenthesis is followed by a space and then the state, S.
  if (close == std::string::npos || close + 2 >= line.size())
    return false;
  char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

void PollPause(int* pause_ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(*pause_ms));
  // Pauses run 1, 2, 4, 8, 16, 32 ms and then stay at 32.
  if (*pause_ms < 20)
    *pause_ms *= 2;
}

}  // namespace

bool IsProcessAlive(pid_t pid) {
  if (pid <= 0)
    return false;
  // EPERM still proves that the process exists; it only may not be signalled.
  if (kill(pid, 0) != 0 && errno != EPERM)
    return false;
  return !IsZombie(pid);
}

int KillProcess(pid_t pid, int grace_ms) {
  if (pid <= 0)
    return EINVAL;
  if (grace_ms > 0) {
    if (kill(pid, SIGTERM) != 0)
      return errno == ESRCH ? 0 : errno;
    const auto deadline = Clock::now() + std::chrono::milliseconds(grace_ms);
    int pause_ms = 1;
    while (IsProcessAlive(pid) && Clock::now() < deadline)
      PollPause(&pause_ms);
    // The loop also ends at the deadline, so look once more before forcing.
    if (!IsProcessAlive(pid))
      return 0;
  }
  if (kill(pid, SIGKILL) != 0)
    return errno == ESRCH ? 0 : errno;
  return 0;
}

int WaitForProcessExit(pid_t pid, int timeout_ms, int* exit_code) {
  if (pid <= 0)
    return ECHILD;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
  int pause_ms = 1;
  for (;;) {
    // Runs before the deadline check, so a zero timeout still reaps a child that has already
    // ended.
    int status = 0;
    pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == pid) {
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (exit_code)
        *exit_code = code;
      return 0;
    }
    if (result < 0 && errno != EINTR)
      return errno;
    if (Clock::now() >= deadline)
      return ETIMEDOUT;
    PollPause(&pause_ms);
  }
}

}  // namespace os
}  // namespace platform
