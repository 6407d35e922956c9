#include "testing/support/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zarn_testing {

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

}  // namespace

std::string OnAOneMebibyteDisk(const std::string& folder,
                               const std::string& report,
                               const std::function<std::string()>& body) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  const pid_t child = fork();
  if (child < 0)
    return "fork failed";
  if (child == 0) {
    if (uid != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        _exit(10);
      WriteText("/proc/self/setgroups", "deny");
      if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        _exit(10);
    } else if (unshare(CLONE_NEWNS) != 0) {
      _exit(10);
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
      _exit(10);
    const std::string seen = body();
    std::ofstream(report) << seen;
    umount2(folder.c_str(), MNT_DETACH);
    _exit(seen.empty() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return "the child did not end normally";
  if (WEXITSTATUS(status) == 10)
    return "skip";
  if (WEXITSTATUS(status) == 0)
    return "";
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  return text.str().empty() ? "child failed without a report" : text.str();
}

}  // namespace zarn_testing
