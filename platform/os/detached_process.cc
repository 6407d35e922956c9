#include "platform/os/detached_process.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace platform {
namespace os {

namespace {

// The start shares our memory instead of copying it: fork of a large,
// many-threaded process (a browser with its engine loaded) copies the page
// tables of every mapping and took most of a second. Each of the two
// processes between us and the program is cloned with CLONE_VM|CLONE_VFORK,
// so the calling thread stays suspended while either runs on our memory and
// neither ever runs beside it. They make raw system calls only: no lock, no
// allocation, and nothing a sanitizer's interceptors would record as ours.

// Where the children write what the caller reads once both have ended.
struct Start {
  char** args = nullptr;
  char** env = nullptr;
  const char* working_folder = nullptr;
  int null_input = -1;
  int output = -1;
  bool watch = false;
  void* program_stack = nullptr;
  size_t program_stack_size = 0;
  int error = 0;        // the errno of the failed start, 0 when it ran
  int exit_fd = -1;     // a pidfd of the program, for a watched start
  int watch_error = 0;  // why there is none
};

// The children run on our memory with our thread's TLS: no sanitizer
// bookkeeping of theirs may land in the caller's.
#define DETACHED_CHILD_CODE __attribute__((no_sanitize_address, no_sanitize("thread"), noinline))

DETACHED_CHILD_CODE long RawSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  return syscall(number, a, b, c, d);
}

}  // namespace
}  // namespace os
}  // namespace platform

// glibc's own name of clone. ThreadSanitizer intercepts clone() and runs its
// after-fork bookkeeping in the child, which here shares our memory: that
// marks this whole process as forked, and its next thread start then ends it
// ("starting new threads after multi-threaded fork"). The children make raw
// system calls only, so they need none of it.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace platform {
namespace os {
namespace {

// The kernel's own sigaction layout for rt_sigaction: handler, flags,
// restorer, mask (8 bytes).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// Makes |fd| the program's descriptor |target|, inheritable across exec.
DETACHED_CHILD_CODE int MoveTo(int fd, int target) {
  if (fd == target)
    return RawSyscall(SYS_fcntl, fd, F_SETFD, 0) < 0 ? -1 : 0;
  return RawSyscall(SYS_dup3, fd, target, 0) < 0 ? -1 : 0;
}

// The program: stdio, its folder, no other descriptor, default handlers,
// nothing blocked, then exec. Its descriptor table is a copy of ours.
DETACHED_CHILD_CODE int ProgramMain(void* argument) {
  Start* start = static_cast<Start*>(argument);
  // Handlers are ours and live in our memory: a signal in the moment between
  // unblocking and exec must not run one here. Ignored signals stay ignored
  // across exec, as with any start.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP)
      continue;
    KernelSigaction current = {};
    if (RawSyscall(SYS_rt_sigaction, signal_number, 0, reinterpret_cast<long>(&current),
                   sizeof(current.mask)) != 0)
      continue;
    if (current.handler == SIG_IGN || current.handler == SIG_DFL)
      continue;
    KernelSigaction fallback = {};
    fallback.handler = SIG_DFL;
    RawSyscall(SYS_rt_sigaction, signal_number, reinterpret_cast<long>(&fallback), 0,
               sizeof(fallback.mask));
  }
  int error = 0;
  if ((start->null_input >= 0 && MoveTo(start->null_input, STDIN_FILENO) != 0) ||
      (start->output >= 0 &&
       (MoveTo(start->output, STDOUT_FILENO) != 0 || MoveTo(start->output, STDERR_FILENO) != 0)))
    error = errno;
  // Nothing of ours beyond stdio reaches the program, whether or not whoever
  // opened it asked for close-on-exec.
  if (error == 0)
    RawSyscall(SYS_close_range, 3, ~0U, 0);
  if (error == 0 && start->working_folder &&
      RawSyscall(SYS_chdir, reinterpret_cast<long>(start->working_folder)) != 0)
    error = errno;
  if (error == 0) {
    unsigned long none = 0;
    RawSyscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof(none));
    RawSyscall(SYS_execve, reinterpret_cast<long>(start->args[0]),
               reinterpret_cast<long>(start->args), reinterpret_cast<long>(start->env));
    error = errno;
    unsigned long all = ~0UL;
    RawSyscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all), 0, sizeof(all));
  }
  start->error = error != 0 ? error : EIO;
  RawSyscall(SYS_exit, 127);
  return 127;
}

// The middle process: a new session, the program as its child, a pidfd of it
// while it cannot yet be reaped, then its end hands the program to init. It
// shares our descriptor table, so that pidfd is ours.
DETACHED_CHILD_CODE int MiddleMain(void* argument) {
  Start* start = static_cast<Start*>(argument);
  RawSyscall(SYS_setsid);
  char* top = static_cast<char*>(start->program_stack) + start->program_stack_size;
  const long program = __clone(ProgramMain, top, CLONE_VM | CLONE_VFORK | SIGCHLD, start);
  if (program < 0) {
    start->error = errno;
  } else if (start->error == 0 && start->watch) {
    const long watch = RawSyscall(SYS_pidfd_open, program, 0);
    if (watch < 0)
      start->watch_error = errno;
    else
      start->exit_fd = static_cast<int>(watch);
  }
  RawSyscall(SYS_exit, 0);
  return 0;
}

int StartDetached(const std::vector<std::string>& argv,
                  const std::string& output_path,
                  const std::string& working_folder,
                  int* exit_fd) {
  if (argv.empty() || argv[0].empty())
    return EINVAL;
  Start start;
  if (!output_path.empty()) {
    start.output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (start.output < 0)
      return errno;
    start.null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (start.null_input < 0) {
      const int error = errno;
      close(start.output);
      return error;
    }
  }
  auto close_redirections = [&] {
    if (start.output >= 0)
      close(start.output);
    if (start.null_input >= 0)
      close(start.null_input);
  };
  // Everything the children use is prepared here, before they run.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  start.args = args.data();
  // The program reads the environment from our memory while other threads
  // run: a copy of the array, so that a setenv elsewhere that moves the array
  // cannot free it under the exec. glibc keeps the strings themselves.
  std::vector<char*> env;
  for (char** variable = environ; variable && *variable; ++variable)
    env.push_back(*variable);
  env.push_back(nullptr);
  start.env = env.data();
  start.working_folder = working_folder.empty() ? nullptr : working_folder.c_str();
  start.watch = exit_fd != nullptr;

  // One mapping holds both stacks; a guard page below each catches an
  // overflow instead of letting it write into ours.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t stack_size = 64 * 1024;
  const size_t slot = stack_size + page;
  void* stacks = mmap(nullptr, 2 * slot, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stacks == MAP_FAILED) {
    const int error = errno;
    close_redirections();
    return error;
  }
  char* base = static_cast<char*>(stacks);
  mprotect(base, page, PROT_NONE);
  mprotect(base + slot, page, PROT_NONE);
  char* middle_top = base + slot;
  start.program_stack = base + slot + page;
  start.program_stack_size = stack_size;

  // No signal handler of ours may run on the children's stacks; the caller's
  // mask comes back before we return.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int saved_errno = errno;
  const pid_t middle = __clone(MiddleMain, middle_top,
                               CLONE_VM | CLONE_VFORK | CLONE_FILES | SIGCHLD, &start);
  int error = middle < 0 ? errno : 0;
  errno = saved_errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  munmap(stacks, 2 * slot);
  close_redirections();
  if (middle < 0)
    return error;
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (start.error != 0) {
    if (start.exit_fd >= 0)
      close(start.exit_fd);
    return start.error;
  }
  if (exit_fd) {
    if (start.exit_fd < 0)
      return start.watch_error != 0 ? start.watch_error : ECHILD;
    *exit_fd = start.exit_fd;
  }
  return 0;
}

}  // namespace

int StartDetachedProcess(const std::vector<std::string>& argv,
                         const std::string& output_path,
                         const std::string& working_folder) {
  return StartDetached(argv, output_path, working_folder, nullptr);
}

int StartWatchedDetachedProcess(const std::vector<std::string>& argv, int* exit_fd) {
  if (!exit_fd)
    return EINVAL;
  return StartDetached(argv, std::string(), std::string(), exit_fd);
}

}  // namespace os
}  // namespace platform
