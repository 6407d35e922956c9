#include "installer/sorbel/install_upload_log.h"

#include <time.h>

#include <memory>

#include "installer/sorbel/trace_log.h"
#include "platform/base/rotating_log.h"
#include "platform/os/folders.h"

namespace sorbel {

namespace {

// An install writes a few dozen lines (the script's Log calls and the running
// process names); 1 MiB holds many installs of one machine. A script that
// logs in a loop turns the file over instead of filling the temporary folder.
constexpr size_t kInstallUploadLogBytes = 1u << 20;
// One older copy. The upload takes the file itself, the newest lines, as
// before: the copy is never uploaded and goes at the next turn-over.
constexpr size_t kInstallUploadLogRotatedFiles = 1;
// The longest line is the running process names: a few hundred names.
constexpr size_t kInstallUploadLineBytes = 64u << 10;

}  // namespace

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
  // The temporary folder is shared and an installer may run as root: the shared log file takes
  // only a regular file of this user reached without a link, so a link or another user's file
  // planted under this fixed name never receives the line. Opened for the line and closed after
  // it, as the upload renames the file between lines.
  std::unique_ptr<platform::base::RotatingLogFile> file = platform::base::RotatingLogFile::Open(
      path,
      platform::base::LogFileBound{kInstallUploadLogBytes, kInstallUploadLogRotatedFiles,
                                   kInstallUploadLineBytes},
      "\r\n");
  if (!file) {
    Trace("[InstallUploadLog] %s is not a regular file of this user; line dropped", path.c_str());
    return false;
  }
  return file->WriteLine(InstallUploadLinePrefix() + text);
}

}  // namespace sorbel
