#ifndef INSTALLER_SORBEL_INSTALL_UPLOAD_H_
#define INSTALLER_SORBEL_INSTALL_UPLOAD_H_

#include <set>
#include <string>

#include "installer/sorbel/sorbel_state.h"

namespace sorbel {

// The upload run of the install upload log and the install event record; ends with the log
// service's threads joined.
void RunInstallUpload(const InstallReport& report);

// Tests and the fuzz target: `upload` replaces the settings, upload and registration of a run
// and answers its signed URL (null restores them).
void SetLogUploadForTesting(std::string (*upload)(const InstallReport& report));
// The fuzz target: `names` replaces the walk over the running processes (null restores it).
void SetProcessNamesForTesting(std::set<std::string> (*names)());

// Names of the running user-space processes (those with a command line): the file name of each
// one's executable, else its comm.
std::set<std::string> CollectProcessNames();
// True for the system processes the process-name line leaves out (ASCII case ignored).
bool IsFilteredProcessName(const std::string& name);

}  // namespace sorbel

#endif  // INSTALLER_SORBEL_INSTALL_UPLOAD_H_
