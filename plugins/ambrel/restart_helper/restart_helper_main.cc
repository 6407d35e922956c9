// Restarts the client for the default plug-in: ends the browser process by
// its PID (after checking that it still runs the given executable, as this
// user) and starts the executable again without arguments, in a session of
// its own. Ambrel starts this program detached, so it outlives the client.
//
//   ambrel_restart_helper --pid=<browser pid> --exe=<executable path>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/detached_process.h"

namespace {

constexpr int kExitWaitMs = 10000;

std::string Value(int argc, char** argv, const std::string& name) {
  std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.compare(0, prefix.size(), prefix) == 0)
      return arg.substr(prefix.size());
  }
  return std::string();
}

// Ended, or left as a zombie for its parent to reap.
bool IsGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
         line[close + 2] == 'X';
}

}  // namespace

int main(int argc, char** argv) {
  std::string pid_text = Value(argc, argv, "pid");
  std::string executable = Value(argc, argv, "exe");
  pid_t pid = static_cast<pid_t>(std::atoi(pid_text.c_str()));
  if (pid <= 1 || executable.empty() || executable[0] != '/') {
    std::fprintf(stderr, "usage: ambrel_restart_helper --pid=<pid> --exe=<path>\n");
    return 2;
  }
  std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  std::filesystem::path running = std::filesystem::read_symlink(proc + "/exe", error);
  struct stat owner;
  if (error || running.string() != executable || stat(proc.c_str(), &owner) != 0 ||
      owner.st_uid != getuid()) {
    std::fprintf(stderr, "ambrel_restart_helper: %d is not %s of this user\n", pid,
                 executable.c_str());
    return 3;
  }
  // As a forced task kill: the client's children go with it.
  if (kill(pid, SIGKILL) != 0) {
    std::perror("ambrel_restart_helper: kill");
    return 4;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitWaitMs);
  while (!IsGone(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "ambrel_restart_helper: %d did not end\n", pid);
      return 5;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int start_error = platform::os::StartDetachedProcess({executable});
  if (start_error != 0) {
    std::fprintf(stderr, "ambrel_restart_helper: cannot start %s: %d\n", executable.c_str(),
                 start_error);
    return 6;
  }
  return 0;
}
