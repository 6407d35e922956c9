/*
 * Polling helpers for tests: one repeats a condition against a steady-clock deadline, the other
 * reads a thread's state from /proc and can serve as that condition.
 */
#include "testing/support/wait_until.h"

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zarn_testing {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    // Looked at only after a failed check, so even a zero bound checks the condition twice.
    if (std::chrono::steady_clock::now() >= deadline)
      return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool ThreadIsAsleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)),
                         std::istreambuf_iterator<char>());
  // The state follows the name, which is in parentheses and may hold any byte.
  const size_t paren = text.rfind(')');
  // A thread that is gone leaves the text empty: no parenthesis, so false.
  return paren != std::string::npos && text.compare(paren, 3, ") S") == 0;
}

}  // namespace zarn_testing
