/*
 * Shared helpers for tests that work with child processes. One group builds the command line of
 * the helper program, each function adding to the one before it; the other polls every 5 ms for a
 * file's content or a process's end. The steady clock keeps the deadlines unaffected by changes to
 * the system time.
 */
#include "platform/os/tests/test_helper_paths.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/os/folders.h"
#include "platform/os/process_control.h"

namespace platform {
namespace os {

std::string TestHelperPath() {
  return GetProgramFolder() + "/os_test_helper";
}

std::vector<std::string> HelperArgv(const std::string& mode,
                                    const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {TestHelperPath(), mode};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

SpawnOptions HelperOptions(const std::string& mode, const std::vector<std::string>& arguments) {
  SpawnOptions options;
  options.argv = HelperArgv(mode, arguments);
  return options;
}

std::string WaitForFileContent(const std::string& path, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The file is opened anew on each pass, since it may not exist yet or may have been created
    // but not written.
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    if (file && !content.str().empty())
      return content.str();
    // The deadline is checked after the read, so even a timeout of 0 makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool WaitUntilProcessGone(int pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (IsProcessAlive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace os
}  // namespace platform
