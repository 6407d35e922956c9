#ifndef PLATFORM_OS_FOLDERS_H_
#define PLATFORM_OS_FOLDERS_H_

#include <sys/types.h>

#include <string>

namespace platform {
namespace os {

// Folders are returned without a trailing '/'. Functions returning int give 0 or
// an errno value.

// Folder holding the running executable (from /proc/self/exe); empty on failure.
std::string GetProgramFolder();

// The user's local application data folder, the root of every per-user data
// path: $LOCALAPPDATA when set, else $XDG_DATA_HOME, else $HOME/.local/share.
// Relative values are ignored (a data root must not depend on the current
// folder). The folder is created (0700) when missing; empty on failure.
std::string GetLocalAppDataFolder();

// The user's configuration folder of the client, standing for the registry and
// the task scheduler's store: $XDG_CONFIG_HOME/zarnclient, else
// $HOME/.config/zarnclient. Created (0700) when missing; empty on failure.
std::string GetUserConfigFolder();

// The user's desktop folder: $XDG_DESKTOP_DIR, else $HOME/Desktop. Not created.
std::string GetDesktopFolder();

// The temporary folder: $TMPDIR when it is an absolute path, else /tmp; unlike the other
// folders here it always ends in "/", so a file name can follow it directly.
std::string GetTempFolderPath();

// Private per-user folder for the objects that stand for named Windows objects:
// $XDG_RUNTIME_DIR/zarnclient, or /tmp/zarnclient-<uid> without XDG_RUNTIME_DIR.
// Created with mode 0700; an existing folder is refused (EACCES) unless it is a
// real folder owned by this user with no group or world access, since anyone
// able to enter it could spoof or hijack our message targets and locks.
int GetUserRuntimeFolder(std::string* folder);

// Path in the runtime folder of the entry standing for the Windows object
// |windows_name| (a window class or title used as a message target, a mutex, a
// mapping, a marker). Every process of the client computes these paths here.
// Empty on failure or for an empty name.
std::string GetNamedObjectPath(const std::string& windows_name);

// The single path component GetNamedObjectPath uses: the name's text, with '/',
// '%', '~', control bytes and a leading '.' percent-escaped (so that the mapping
// is one-to-one and never yields "." or ".."), cut at a character boundary and
// suffixed with "~" and a hash of the whole name when longer than
// kMaxNamedObjectComponent bytes. The bound leaves room for the runtime folder
// inside a Unix socket address (108 bytes).
constexpr size_t kMaxNamedObjectComponent = 72;
std::string NamedObjectComponent(const std::string& windows_name);

// Creates |folder| and every missing parent with |mode| (existing folders are
// left as they are). Returns 0 or an errno value (ENOTDIR when a part exists as
// something other than a folder).
int CreateFolders(const std::string& folder, mode_t mode = 0755);

// Makes the folder |relative| (plain names joined by '/', no "." or "..")
// below the existing folder |base| with |mode|, creating each missing part,
// and checks that no other user can change where the path leads: no part is a
// symbolic link (a link is not followed), every folder from |base| on belongs
// to this user or to root and is writable by no one else unless it is sticky
// (as /tmp is), and the last one belongs to this user. An empty |relative|
// checks |base| alone. 0 or an errno value: ELOOP or ENOTDIR for a link or a
// file on the way, EPERM for a folder that fails the checks, EINVAL for a
// relative path with empty, "." or ".." parts or for a relative |base|.
int CreateOwnFoldersBelow(const std::string& base, const std::string& relative,
                          mode_t mode = 0700);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_FOLDERS_H_
