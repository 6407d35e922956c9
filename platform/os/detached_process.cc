#include "platform/os/detached_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace os {

namespace {

int StartDetached(const std::vector<std::string>& argv,
                  const std::string& output_path,
                  const std::string& working_folder,
                  int* exit_fd) {
  if (argv.empty() || argv[0].empty())
    return EINVAL;
  int output = -1;
  int null_input = -1;
  if (!output_path.empty()) {
    output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0)
      return errno;
    null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  auto close_redirections = [&] {
    if (output >= 0)
      close(output);
    if (null_input >= 0)
      close(null_input);
  };
  // Everything the children use is prepared before fork: after it they make
  // only async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    close_redirections();
    return error;
  }
  // For a watched start the middle child tells the program's pid and then
  // waits until the caller holds a pidfd of it: until the middle child ends,
  // the program cannot be reaped, so its pid cannot name another process yet.
  int tell[2] = {-1, -1};
  int hold[2] = {-1, -1};
  if (exit_fd && (pipe2(tell, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)) {
    int error = errno;
    for (int fd : {report[0], report[1], tell[0], tell[1], hold[0], hold[1]}) {
      if (fd >= 0)
        close(fd);
    }
    close_redirections();
    return error;
  }
  auto close_watch_pipes = [&] {
    for (int fd : {tell[0], tell[1], hold[0], hold[1]}) {
      if (fd >= 0)
        close(fd);
    }
  };
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    close_watch_pipes();
    close_redirections();
    return error;
  }
  if (child == 0) {
    close(report[0]);
    if (exit_fd) {
      close(tell[0]);
      close(hold[1]);
    }
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) {
      sigset_t all;
      sigemptyset(&all);
      sigprocmask(SIG_SETMASK, &all, nullptr);
      // dup2 clears close-on-exec on the copies, so only these survive exec.
      if (null_input >= 0)
        dup2(null_input, 0);
      if (output >= 0) {
        dup2(output, 1);
        dup2(output, 2);
      }
      if (working_folder.empty() || chdir(working_folder.c_str()) == 0)
        execve(args[0], args.data(), environ);
      int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof(error));
      (void)ignored;
      _exit(127);
    }
    if (grandchild < 0) {
      int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof(error));
      (void)ignored;
    }
    if (exit_fd) {
      ssize_t ignored = write(tell[1], &grandchild, sizeof(grandchild));
      (void)ignored;
      char byte;
      while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    _exit(0);
  }
  close(report[1]);
  close_redirections();
  int watch = -1;
  int watch_error = 0;
  if (exit_fd) {
    close(tell[1]);
    close(hold[0]);
    pid_t program = -1;
    ssize_t told;
    while ((told = read(tell[0], &program, sizeof(program))) < 0 && errno == EINTR) {
    }
    if (told == static_cast<ssize_t>(sizeof(program)) && program > 0) {
      watch = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
      if (watch < 0)
        watch_error = errno;
    }
    close(tell[0]);
    close(hold[1]);  // lets the middle child end
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without data when exec succeeded.
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof(error)) && error != 0) {
    if (watch >= 0)
      close(watch);
    return error;
  }
  if (exit_fd) {
    if (watch < 0)
      return watch_error != 0 ? watch_error : ECHILD;
    *exit_fd = watch;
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
