// Tidying after a check or an install: the download folders of earlier runs
// and the version folders the launcher no longer starts. The check, the silent
// runner and the post-install steps share these.
#ifndef PC_UPDATE_EXE_RUNNER_VERSION_TIDY_H_
#define PC_UPDATE_EXE_RUNNER_VERSION_TIDY_H_

#include <string>

namespace runner {

// Removes package_dir and unzip_dir beside |update_file| (when it exists) and
// "saasstudentupdatetmp" at the root of every fixed volume; links are not
// followed.
void DeleteResiduePackage(const std::string& update_file);

// Removes the sibling version folders (dotted-quad names) of the running one,
// except the one config.ini names, when the running folder is a version folder
// of an install root that holds the launcher and config.ini. With
// |kill_same_update_process| an updater still running from a folder to be
// removed is ended first.
void DeleteOldVersionFile(bool kill_same_update_process);

// Ends the user's updater processes started from |folder| (not this one).
bool KillSameUpdateProcess(const std::string& folder);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_VERSION_TIDY_H_
