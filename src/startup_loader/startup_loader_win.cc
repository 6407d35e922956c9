/*
 * Decides whether a browser start may go ahead, clears what earlier runs left, and can end this
 * process with its children. The start-up checks for another instance, then for a running updater,
 * and returns early on either; only then does it kill stale processes, remove stale blocks and
 * hand over to the base class. Processes are recognised by the image they run, read from /proc,
 * rather than by name alone.
 */
#include "src/startup_loader/startup_loader_win.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/os/named_marker.h"
#include "platform/os/process_command_line.h"
#include "platform/os/process_list.h"
#include "platform/os/window_channel.h"
#include "src/browser/client_context.h"
#include "src/browser/single_instance.h"
#include "src/browser/util_win.h"
#include "src/logging/logging.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"

namespace Corvane {

namespace {

// The updater answers at once; a hung one must not hold the start.
constexpr int kUpdaterMessageTimeoutMs = 1000;

// Takes the fields after the last ')': for "42 (a) b) S 7" it reads state S and parent 7. A
// process that has ended meanwhile leaves the text empty, which gives false.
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
  // readlink adds no terminating zero, so the returned length sets the end of the string. A
  // failure gives an empty path.
  ssize_t length = readlink(link.c_str(), path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

int StartupLoaderWin::StartupForBrowserProcess(std::unique_ptr<ClientApp>* app,
                                               const platform::cef::CommandLine& command_line) {
  // These run before logging: a refused start leaves no log behind.
  if (AcquireSingleInstance(context_->share_memory) == SingleInstanceResult::kAnotherInstance)
    return CORVANE_ANOTHER_INSTANCE;
  if (IsUpdaterInstalling(context_->tn))
    return CORVANE_UPDATER_INSTALLING;
  // Must follow the instance check: these processes run the same image, and a live client would
  // otherwise be killed as a leftover.
  KillStaleClientProcesses();
  // The result is not checked, so blocks that cannot be removed do not stop the start.
  RemoveInterprocessDir();
  return StartupLoader::StartupForBrowserProcess(app, command_line);
}

// True only when the updater's window is found and its download marker is not held; the caller
// then gives up its start.
bool StartupLoaderWin::IsUpdaterInstalling(const std::string& tn) {
  const std::string title = "Prandel" + tn;
  const std::string entry =
      platform::os::FindWindowEntry("Prandel", &title, kUpdaterMessageTimeoutMs);
  if (entry.empty())
    return false;
  if (platform::os::NamedMarker::IsHeld("update_download" + tn)) {
    // A background download only: the updater closes and the client starts.
    platform::os::SendWindowClose(entry, kUpdaterMessageTimeoutMs);
    return false;
  }
  platform::os::SendWindowActivate(entry, kUpdaterMessageTimeoutMs);
  return true;
}

void StartupLoaderWin::KillStaleClientProcesses(platform::base::Clock* clock) {
  const std::string own_path = GetModulePath();
  const std::string own_name = GetExeFileName(own_path);
  // An empty own name would be found in every process name and an empty own path would equal any
  // unreadable one, so nothing is killed without both.
  if (own_path.empty() || own_name.empty())
    return;
  std::vector<platform::os::ProcessInfo> processes;
  if (platform::os::ListUserProcesses(&processes) != 0)
    return;
  const pid_t self = getpid();
  for (const auto& process : processes) {
    if (process.pid == self || process.parent == self)
      continue;
    // A cheap first filter that also lets longer names through: "client" is found in "client_old".
    // The exact path comparison below settles it.
    if (GetExeFileName(process.executable).find(own_name) == std::string::npos)
      continue;
    std::vector<std::string> argv;
    if (platform::os::ReadProcessCommandLine(process.pid, &argv) != 0 || argv.empty())
      continue;
    // The running image decides, not what argv[0] claims.
    if (ExecutablePath(process.pid) != own_path)
      continue;
    KillProcessById(process.pid, clock);
  }
}

bool StartupLoaderWin::RemoveInterprocessDir() {
  return vorla_extension::ipc::RemoveStaleBlocks();
}

// Kills direct children only, one level down, and does not return once /proc is open. If /proc
// cannot be opened it returns with everything still running.
void StartupLoaderWin::KillProcess() {
  DIR* processes = opendir("/proc");
  if (!processes)
    return;
  const pid_t self = getpid();
  const std::string uploader = GetProgramFolder() + "/Dravik";
  while (dirent* entry = readdir(processes)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    // Keeps only wholly numeric names: "self" converts to 0, and "12ab" stops before its end.
    if (pid <= 0 || *end != '\0')
      continue;
    pid_t parent = 0;
    // An unreadable parent counts as not ours, so a process is killed only when its parent is
    // confirmed.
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
