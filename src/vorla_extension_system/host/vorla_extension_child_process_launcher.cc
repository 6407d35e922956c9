/*
 * Builds the argument list of an extension child, spawns the child, and later finds and kills it
 * by its executable path and one of its arguments. The methods share one piece of state, the
 * configured executable path, which is kept under a mutex. That path and the one given to
 * TerminateProcess go through the same resolving helper, so a path spelled through a symlink still
 * matches the running child.
 */
#include "src/vorla_extension_system/host/vorla_extension_child_process_launcher.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/os/process_command_line.h"
#include "platform/os/process_control.h"
#include "platform/os/process_list.h"
#include "platform/os/process_spawn.h"
#include "src/logging/logging.h"

namespace vorla_extension {
namespace {

std::mutex& ExecutableLock() {
  static std::mutex lock;
  return lock;
}

// Read or write this only while holding ExecutableLock().
std::string& ExecutableSetting() {
  static std::string path;
  return path;
}

// Falls back to the path as given when it cannot be resolved, for example because the file does
// not exist.
std::string ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved))
    return path;
  return resolved;
}

std::string OwnExecutable() {
  char buffer[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length. A
  // failure gives -1 and ends in an empty string.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0)
    return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

std::vector<std::string> VorlaExtensionChildProcessLauncher::BuildChildArguments(
    const std::string& executable,
    const ChildSwitches& switches,
    const std::vector<std::string>& browser_arguments) {
  // Each element reaches the child as one argument, and unset values are still passed: a default
  // queue id becomes "--vorla-ipc-mq-id=-1".
  std::vector<std::string> argv = {
      executable,
      "--type=" + switches.process_name,
      "--vorla-extension-process-tn=" + switches.tn,
      "--vorla-ipc-mq-id=" + std::to_string(switches.message_queue_id),
      "--vorla-ipc-channel-id=" + std::to_string(switches.channel_id),
      "--vorla-trace-id=" + switches.trace_id,
      std::string("--vorla-recover=") + (switches.recover ? "true" : "false"),
      "--vorla-log-file=" + switches.log_file,
      std::string("--") + kProcessNameSwitch + "=" + switches.process_name,
  };
  argv.insert(argv.end(), browser_arguments.begin(), browser_arguments.end());
  return argv;
}

void VorlaExtensionChildProcessLauncher::SetChildExecutable(const std::string& path) {
  std::lock_guard<std::mutex> guard(ExecutableLock());
  // Resolving at this point turns a relative path into an absolute one, so a later change of the
  // working directory does not alter which program is started.
  ExecutableSetting() = path.empty() ? std::string() : ResolvedPath(path);
}

std::string VorlaExtensionChildProcessLauncher::ChildExecutable() {
  {
    std::lock_guard<std::mutex> guard(ExecutableLock());
    if (!ExecutableSetting().empty())
      return ExecutableSetting();
  }
  return OwnExecutable();
}

pid_t VorlaExtensionChildProcessLauncher::DoLaunchChildProcess(
    const std::vector<std::string>& argv) {
  platform::os::SpawnOptions options;
  options.argv = argv;
  // Stands in for the kill-on-close job: the child gets SIGKILL when the
  // browser ends, however it ends.
  options.die_with_parent = true;
  pid_t pid = 0;
  const int error = platform::os::SpawnProcess(options, &pid);
  if (error != 0) {
    std::string text;
    for (const std::string& argument : argv)
      text += argument + " ";
    LOG(WARNING) << "[VorlaExtensionChildProcessLauncher::DoLaunchChildProcess]"
                 << " LaunchChildProcess fail: " << text << ",Error Code = " << error << " ("
                 << strerror(error) << ")";
    // No child can have pid 0, so callers can test for it as failure.
    return 0;
  }
  return pid;
}

bool VorlaExtensionChildProcessLauncher::TerminateProcess(const std::string& executable,
                                                          const std::string& token) {
  if (executable.empty() || token.empty())
    return false;
  // The comparison below is on plain strings, so symlinks have to be resolved first.
  const std::string wanted = ResolvedPath(executable);
  std::vector<platform::os::ProcessInfo> processes;
  if (platform::os::ListUserProcesses(&processes) != 0)
    return false;
  bool ended = false;
  for (const platform::os::ProcessInfo& process : processes) {
    // Only our own children: another client of this user may run children of
    // the same name.
    if (process.parent != getpid() || process.executable != wanted)
      continue;
    std::vector<std::string> argv;
    if (platform::os::ReadProcessCommandLine(process.pid, &argv) != 0)
      continue;
    // The search skips the program name, and the check for an empty list keeps the start from
    // passing the end. Whole arguments are compared: "--vorla-extension-process-name=vorla_media"
    // finds that child, while "vorla_media" alone does not match that switch.
    if (std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), token) == argv.end())
      continue;
    LOG(INFO) << "[VorlaExtensionChildProcessLauncher::TerminateProcess]"
              << " process_id = " << process.pid;
    if (platform::os::KillUserProcess(process.pid) != 0)
      continue;
    int exit_code = 0;
    // A watcher may have reaped it already; then there is nothing to wait for.
    platform::os::WaitForProcessExit(process.pid, 2000, &exit_code);
    // A successful kill counts as ended, whatever the wait returned.
    ended = true;
  }
  return ended;
}

}  // namespace vorla_extension
