#include "src/startup_loader/startup_loader_win.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "src/logging/logging.h"
#include "src/browser/util_win.h"

namespace Corvane {

namespace {

bool ReadParentPid(pid_t pid, pid_t* parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name is in parentheses and may itself hold blanks or ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return false;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  rest >> state >> *parent;
  return !rest.fail();
}

std::string ExecutablePath(pid_t pid) {
  char path[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = readlink(link.c_str(), path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

int StartupLoaderWin::StartupForBrowserProcess(std::unique_ptr<ClientApp>* app,
                                               const platform::cef::CommandLine& command_line) {
  return StartupLoader::StartupForBrowserProcess(app, command_line);
}

void StartupLoaderWin::KillProcess() {
  DIR* processes = opendir("/proc");
  if (!processes)
    return;
  const pid_t self = getpid();
  const std::string uploader = GetProgramFolder() + "/Dravik";
  while (dirent* entry = readdir(processes)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0')
      continue;
    pid_t parent = 0;
    if (!ReadParentPid(static_cast<pid_t>(pid), &parent) || parent != self)
      continue;
    // The crash and log uploader keeps running.
    if (ExecutablePath(static_cast<pid_t>(pid)) == uploader)
      continue;
    kill(static_cast<pid_t>(pid), SIGKILL);
    LOG(INFO) << "[::KillProcess] kill child process = " << pid;
  }
  closedir(processes);
  LOG(INFO) << "[::KillProcess] kill parent process = " << self;
  std::exit(0);
}

std::string StartupLoaderWin::GetProgramFolder() const {
  return GetExeDir();
}

}  // namespace Corvane
