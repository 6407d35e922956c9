#include "installer/sorbel/install_upload_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "installer/sorbel/trace_log.h"
#include "platform/os/folders.h"

namespace sorbel {

const char kInstallUploadLogName[] = "qebzx_install_upload.log";

std::string InstallUploadLogPath() {
  return platform::os::GetTempFolderPath() + kInstallUploadLogName;
}

std::string InstallUploadLinePrefix() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%F %T", &local);
  return std::string(stamp) + "    [LogInfo]: ";
}

bool AppendInstallUploadLine(const std::string& text) {
  const std::string path = InstallUploadLogPath();
  // The temporary folder is shared and an installer may run as root: a link or another user's
  // file planted under this fixed name must never receive the line.
  const int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Trace("[InstallUploadLog] cannot open %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    Trace("[InstallUploadLog] %s is not a regular file of this user; line dropped", path.c_str());
    close(fd);
    return false;
  }
  const std::string line = InstallUploadLinePrefix() + text + "\r\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return written;
}

}  // namespace sorbel
