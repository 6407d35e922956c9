#include "platform/os/process_command_line.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace os {

int ReadProcessCommandLine(pid_t pid, std::vector<std::string>* argv) {
  if (pid <= 0 || argv == nullptr)
    return EINVAL;
  // The owner is checked on the open folder and the file is read through it,
  // so a pid reused in between cannot slip another user's process in.
  std::string folder = "/proc/" + std::to_string(pid);
  int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0)
    return errno == ENOENT ? ESRCH : errno;
  struct stat st;
  if (fstat(folder_fd, &st) != 0) {
    int error = errno;
    close(folder_fd);
    return error;
  }
  if (st.st_uid != geteuid()) {
    close(folder_fd);
    return EACCES;
  }
  int fd = openat(folder_fd, "cmdline", O_RDONLY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  close(folder_fd);
  if (fd < 0)
    return error == ENOENT ? ESRCH : error;

  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      error = errno;
      close(fd);
      return error == ESRCH ? ESRCH : error;
    }
    if (got == 0)
      break;
    content.append(buffer, static_cast<size_t>(got));
  }
  close(fd);

  argv->clear();
  // Each argument ends with a NUL; a process that rewrote its own argument
  // area may leave the last one unterminated.
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\0', start);
    if (end == std::string::npos)
      end = content.size();
    argv->push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}

}  // namespace os
}  // namespace platform
