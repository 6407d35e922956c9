// The paths an upgrade works with, and the removals it makes, shared by the
// download, the install, the post-install steps and the runners.
#ifndef PC_UPDATE_EXE_RUNNER_UPGRADE_PATHS_H_
#define PC_UPDATE_EXE_RUNNER_UPGRADE_PATHS_H_

#include <string>

namespace runner {

// The per-user registry key of the product's uninstall entry, + ProductReg.
extern const char kUninstallKeyPrefix[];

// The old 32-bit install folder whose versions move below the local
// application data folder. Written exactly so; it never occurs on this system
// but keeps stored paths of old installs meaningful.
extern const char kLegacyInstallFolder[];

// |path| itself, or, when |is_student| is false and |path| (read with "/" for
// "\") contains the legacy install folder, |local_app_data| + "/pellorin_sk/"
// + |leaf| (the leaf may be empty).
std::string ApplyLegacyInstallRule(const std::string& path,
                                   bool is_student,
                                   const std::string& local_app_data,
                                   const std::string& leaf);

// The folder the new version fills: the install base folder + "/" +
// |target_version|, under the legacy rule.
std::string GetDestVersionDir(const std::string& target_version);

// The install root, ending in "/": InstallPath of the uninstall entry when set,
// else the folder above the running folder; then the legacy rule.
std::string GetInstallPath();

// Removes a file, or a folder with everything in it, never following links.
// A folder is first renamed to a new sibling name in its own parent
// ("<folder>.deleting.XXXXXX", recorded as a staged name before it exists),
// so nothing is left half-removed under its real name, no shared folder is
// involved, and the next start removes what a kill left under the new name;
// when that rename fails it is removed where it is. A missing path is left
// alone. 0 or an errno value.
int DeletePath(const std::string& path);

// Removes the history file of the running product when it exists.
void DeleteHistoryFile();

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_UPGRADE_PATHS_H_
