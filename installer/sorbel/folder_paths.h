#ifndef INSTALLER_SORBEL_FOLDER_PATHS_H_
#define INSTALLER_SORBEL_FOLDER_PATHS_H_

#include <string>

#include "platform/os/desktop_user.h"

namespace sorbel {

// Paths answered to the script hold at most this many characters; a longer one would name
// another folder when cut, so it is refused.
constexpr size_t kMaxPathCharacters = 259;

// The user at the desktop: logind's active seat user, else the display socket's owner. In place
// of a token, the user's record.
bool GetConsoleUserToken(platform::os::UserRecord* user);
// The desktop user's folder for a shell folder number (0 desktop, 2 program launchers, 28 local
// application data); false when there is no desktop user or no such number.
bool GetUserFolder(int folder_number, std::string* path);

// Never fail: the desktop user's folder, else "/home/<session user>/...".
std::u16string GetDesktopFolder();
std::u16string GetProgramsFolder();
std::u16string GetLocalAppDataFolder();
// The user of the installer's own logind session, else SUDO_USER, else the real uid's name;
// a non-empty name is kept for the module's life.
std::u16string GetSessionUserName();
// The program launchers folder of the installer's own user: $XDG_DATA_HOME/applications, else
// ~/.local/share/applications.
std::string OwnProgramsFolder();

// Tests replace where users and sessions come from; null restores the system's.
void SetDesktopUserSourcesForTesting(const platform::os::DesktopUserSources* sources);

}  // namespace sorbel

#endif  // INSTALLER_SORBEL_FOLDER_PATHS_H_
