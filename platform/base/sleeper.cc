/*
 * Waits against a steady-clock deadline, asking `cancelled` before each slice; an empty function
 * means the full wait.
 */
#include "platform/base/sleeper.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {
namespace base {

void RealSleeper::Sleep(int64_t ms, const std::function<bool()>& cancelled) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!(cancelled && cancelled())) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end)
      return;
    // The last slice shrinks to what is left: 70 ms is slept as 50, then 20.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
  }
}

}  // namespace base
}  // namespace platform
