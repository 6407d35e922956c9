#ifndef PLATFORM_OS_PROCESS_SPAWN_H_
#define PLATFORM_OS_PROCESS_SPAWN_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace os {

struct SpawnOptions {
  // argv[0] is the program: a path, or a bare name looked up in $PATH. The
  // arguments reach the child exactly as given; no shell is involved.
  std::vector<std::string> argv;
  // Folder the child starts in; empty keeps ours.
  std::string working_folder;
  // Variables set in the child on top of (or replacing) our environment.
  std::vector<std::pair<std::string, std::string>> environment_additions;
  // The child is sent SIGKILL when this process ends, the way a kill-on-close
  // job object ends its members.
  bool die_with_parent = false;
  // When set, the child's standard output and standard error both go to one
  // pipe whose read end (close-on-exec, so no later child inherits it) is
  // stored here; the caller reads and closes it. Untouched when the start fails.
  int* output_read_fd = nullptr;
  // The child leads a process group of its own (its pid), so that it can be
  // ended together with everything it started.
  bool own_process_group = false;
  // Standard input, output and error on /dev/null (ignored for the streams
  // that output_read_fd captures).
  bool null_standard_streams = false;
};

// Starts a child process. Returns 0 and sets |pid|, or returns an errno value:
// EINVAL for an empty argv, ENOENT/EACCES/ENOEXEC when the program cannot be
// run, ENOENT/ENOTDIR when the working folder cannot be entered. A failed start
// leaves no child behind. Safe to call from any thread.
//
// Die-with-parent uses PR_SET_PDEATHSIG, which fires when the *thread* that
// forked the child ends, not the process. Forking from the caller's thread
// would kill the child as soon as a short-lived worker thread returns, so those
// children are forked by one spawner thread that lives as long as the process
// (it is stopped and joined at exit, when the children are meant to die).
int SpawnProcess(const SpawnOptions& options, pid_t* pid);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_PROCESS_SPAWN_H_
