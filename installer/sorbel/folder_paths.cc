/*
 * Answers folder paths and user names for the installer. The desktop user's record gives the home
 * for GetUserFolder; when that fails, the three folder getters build a path from the session
 * user's name instead. The sources of users and the remembered session name are module-wide state
 * without a lock.
 */
#include "installer/sorbel/folder_paths.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/base/utf16.h"

namespace sorbel {
namespace {

const platform::os::DesktopUserSources* g_test_sources = nullptr;
std::u16string g_session_user_name;

platform::os::DesktopUserSources Sources() {
  return g_test_sources ? *g_test_sources : platform::os::DesktopUserSources::System();
}

std::u16string Fallback(const char* pattern_suffix) {
  return platform::base::Utf8ToUtf16("/home/" + platform::base::Utf16ToUtf8(GetSessionUserName()) +
                                     pattern_suffix);
}

// The suffix must name the same folder as the number, since it replaces that folder when the
// lookup fails.
std::u16string FolderOrFallback(int number, const char* fallback_suffix) {
  std::string path;
  if (GetUserFolder(number, &path))
    return platform::base::Utf8ToUtf16(path);
  return Fallback(fallback_suffix);
}

}  // namespace

void SetDesktopUserSourcesForTesting(const platform::os::DesktopUserSources* sources) {
  g_test_sources = sources;
  // The remembered name came from the previous sources, so it must go with them.
  g_session_user_name.clear();
}

bool GetConsoleUserToken(platform::os::UserRecord* user) {
  return platform::os::FindDesktopUser(Sources(), user);
}

bool GetUserFolder(int folder_number, std::string* path) {
  platform::os::UserRecord user;
  if (!GetConsoleUserToken(&user) || user.home.empty())
    return false;
  // The number is matched whole, without masking off flags: 28 is found, 256 + 28 is not.
  switch (folder_number) {
    case 0:
      *path = platform::os::UserDirOfHome(user.home, "XDG_DESKTOP_DIR", "Desktop");
      return true;
    case 2:
      *path = user.home + "/.local/share/applications";
      return true;
    case 28:
      *path = user.home + "/.local/share";
      return true;
    default:
      return false;
  }
}

std::u16string GetDesktopFolder() {
  return FolderOrFallback(0, "/Desktop");
}

std::u16string GetProgramsFolder() {
  return FolderOrFallback(2, "/.local/share/applications");
}

std::u16string GetLocalAppDataFolder() {
  return FolderOrFallback(28, "/.local/share");
}

std::u16string GetSessionUserName() {
  // Only a non-empty name counts as remembered; after a failed lookup the next call tries all the
  // steps again.
  if (!g_session_user_name.empty())
    return g_session_user_name;
  const platform::os::DesktopUserSources sources = Sources();
  platform::os::UserRecord user;
  uid_t uid = 0;
  std::string name;
  // A source may be unset, so each is tested before it is called. A record with an empty name also
  // falls through to the next step.
  if (sources.own_session_user && sources.own_session_user(&uid) && sources.users &&
      sources.users->FindByUid(uid, &user))
    name = user.name;
  if (name.empty()) {
    const char* sudo_user = std::getenv("SUDO_USER");
    if (sudo_user)
      name = sudo_user;
  }
  if (name.empty() && sources.users && sources.users->FindByUid(getuid(), &user))
    name = user.name;
  g_session_user_name = platform::base::Utf8ToUtf16(name);
  return g_session_user_name;
}

// Relative values are passed over, as the XDG rules ask for XDG_DATA_HOME. An empty result means
// that neither variable held an absolute path.
std::string OwnProgramsFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && data_home[0] == '/')
    return std::string(data_home) + "/applications";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/')
    return std::string(home) + "/.local/share/applications";
  return std::string();
}

}  // namespace sorbel
