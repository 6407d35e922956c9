#ifndef INSTALLER_SORBEL_INSTALL_UPLOAD_LOG_H_
#define INSTALLER_SORBEL_INSTALL_UPLOAD_LOG_H_

#include <string>

namespace sorbel {

extern const char kInstallUploadLogName[];

// "<temp>qebzx_install_upload.log".
std::string InstallUploadLogPath();

// Appends "%F %T" + "    [LogInfo]: " + `text` + CR LF, opening and closing the file for the
// line. The file is created 0600 and used only when it is a regular file of this user reached
// without a symbolic link; false (and a trace line saying why) otherwise.
bool AppendInstallUploadLine(const std::string& text);

// The line prefix for now: "YYYY-MM-DD HH:MM:SS    [LogInfo]: ".
std::string InstallUploadLinePrefix();

}  // namespace sorbel

#endif  // INSTALLER_SORBEL_INSTALL_UPLOAD_LOG_H_
