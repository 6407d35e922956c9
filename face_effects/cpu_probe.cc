/*
 * Finds out whether the processor has FMA and AVX by running a separate program once per feature
 * and parsing what it prints. ProbeCpu asks for one feature after the other; RunProbe spawns the
 * child, gathers its output, reaps it and turns the text into 1, 0 or -1. Reading and waiting for
 * the exit share one deadline per probe. A failed first probe skips the second, and completed is
 * set only after both gave an answer.
 */
#include "face_effects/cpu_probe.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "face_effects/wystan_dir.h"
#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"

namespace wystan {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever".
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads |fd| in 64-byte pieces until end of file or |deadline|; false on
// time-out.
bool ReadUntilEnd(int fd, Clock::time_point deadline, std::string* text) {
  char piece[64];
  for (;;) {
    pollfd waiting = {fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, RemainingMs(deadline));
    // A signal does not extend the wait: the next round works out the remaining time anew.
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return ready == 0 ? false : true;
    const ssize_t got = read(fd, piece, sizeof(piece));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return true;
    text->append(piece, static_cast<size_t>(got));
  }
}

// 1 feature present, 0 absent, -1 the probe failed.
int RunProbe(const std::string& folder, const char* feature, int timeout_ms) {
  platform::os::SpawnOptions options;
  options.argv = {folder + kProbeProgram, feature};
  int output_fd = -1;
  options.output_read_fd = &output_fd;
  pid_t pid = -1;
  const int error = platform::os::SpawnProcess(options, &pid);
  if (error != 0) {
    if (error == EMFILE || error == ENFILE)
      printf("cannot create pipe\n");
    else
      printf("CreateProcess failed: %d\n", error);
    return -1;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string text;
  const bool ended = ReadUntilEnd(output_fd, deadline, &text);
  if (close(output_fd) != 0)
    printf("cannot close handle");
  int exit_code = 0;
  if (!ended ||
      platform::os::WaitForProcessExit(pid, RemainingMs(deadline), &exit_code) != 0) {
    // A probe that hangs must not hang the engine's start or stop with it.
    platform::os::KillProcess(pid);
    // SIGKILL alone would leave a zombie; this second wait collects the child.
    platform::os::WaitForProcessExit(pid, 1000, &exit_code);
    return -1;
  }
  const size_t colon = text.find(':');
  // For "FMA: true" the colon is at 3 and the size is 9, just enough for the four characters from
  // 5 on. The size check also keeps compare from throwing on a start past the end.
  if (colon == std::string::npos || text.size() < colon + 6)
    return 0;
  return text.compare(colon + 2, 4, "true") == 0 ? 1 : 0;
}

}  // namespace

CpuFeatures ProbeCpu(const std::string& folder, int timeout_ms) {
  CpuFeatures features;
  const int fma = RunProbe(folder, "FMA", timeout_ms);
  if (fma < 0)
    return features;
  features.fma = fma == 1;
  const int avx = RunProbe(folder, "AVX", timeout_ms);
  if (avx < 0)
    return features;
  features.avx = avx == 1;
  features.completed = true;
  return features;
}

}  // namespace wystan
