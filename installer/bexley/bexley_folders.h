#ifndef INSTALLER_BEXLEY_BEXLEY_FOLDERS_H_
#define INSTALLER_BEXLEY_BEXLEY_FOLDERS_H_

#include <string>

#include "platform/os/desktop_user.h"

namespace bexley {

// Reads a folder number: leading blanks, an optional sign, then decimal digits or "0x"/"0X"
// and hexadecimal digits. False when no digit follows.
bool ParseFolderNumber(const std::u16string& text, int* number);

// The folder of `user` for a shell folder number (flags above 0xFF ignored); false for numbers
// with no folder here.
bool FolderOfUser(const platform::os::UserRecord& user, int number, std::string* path);

// Tests replace where users and the display come from; null restores the system's.
void SetDesktopUserSourcesForTesting(const platform::os::DesktopUserSources* sources);
const platform::os::DesktopUserSources& DesktopUserSourcesInUse();

}  // namespace bexley

#endif  // INSTALLER_BEXLEY_BEXLEY_FOLDERS_H_
