#include "platform/os/detached_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace os {

int StartDetachedProcess(const std::vector<std::string>& argv,
                         const std::string& output_path,
                         const std::string& working_folder) {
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
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    close_redirections();
    return error;
  }
  if (child == 0) {
    close(report[0]);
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
    _exit(0);
  }
  close(report[1]);
  close_redirections();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without data when exec succeeded.
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return got == static_cast<ssize_t>(sizeof(error)) ? error : 0;
}

}  // namespace os
}  // namespace platform
