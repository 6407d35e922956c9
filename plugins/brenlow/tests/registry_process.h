// zego_registry run as a child with a pipe on its standard input; closing
// the pipe (or the destructor's kill) ends the registry. Tests that need the
// registry in a process of its own share it.
#ifndef PLUGINS_BRENLOW_TESTS_REGISTRY_PROCESS_H_
#define PLUGINS_BRENLOW_TESTS_REGISTRY_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace brenlow_test {

class RegistryProcess {
 public:
  RegistryProcess() = default;
  RegistryProcess(const RegistryProcess&) = delete;
  RegistryProcess& operator=(const RegistryProcess&) = delete;
  ~RegistryProcess() {
    if (input_ >= 0)
      close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Starts |program| and answers the port it prints on its first line
  // (empty when it printed none within ten seconds).
  std::string Start(const char* program) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return "";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(program, program, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    std::string port;
    char c;
    pollfd wait = {out[0], POLLIN, 0};
    while (poll(&wait, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
      port += c;
    close(out[0]);
    return port;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace brenlow_test

#endif  // PLUGINS_BRENLOW_TESTS_REGISTRY_PROCESS_H_
