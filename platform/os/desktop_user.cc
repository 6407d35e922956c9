/*
 * Works out which user sits at the desktop and where that user's folders lie. FindDesktopUser
 * takes a uid from one source at a time and accepts it once the user database has a record for it;
 * the sources and the database are passed in, and System() supplies the real ones. The folder
 * lookup is separate: UserDirOfHome reads the settings text and UserDirFromText interprets it,
 * falling back to a default path.
 */
#include "platform/os/desktop_user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace os {
namespace {

// user-dirs.dirs is a few lines; anything larger is not one.
constexpr std::streamsize kUserDirsLimit = 64 * 1024;

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator))
    parts.push_back(part);
  // getline yields no last part after a trailing separator, so it is added here: "a:b:" gives
  // three parts. Without this, a passwd line with an empty shell would have six fields and be
  // skipped.
  if (!line.empty() && line.back() == separator)
    parts.emplace_back();
  return parts;
}

// stat follows symbolic links, so the owner is that of the socket itself. An empty path counts as
// no socket, which DisplaySocketOwner relies on.
bool OwnerOf(const std::string& path, uid_t* uid) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
    return false;
  *uid = info.st_uid;
  return true;
}

std::string Trim(const std::string& text) {
  // Including "\r" lets files with CRLF line ends parse too.
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos)
    return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool SystemUserDatabase::FindByUid(uid_t uid, UserRecord* record) const {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when there is no fixed limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // An unknown uid is not an error to getpwuid_r: it returns 0 and leaves found null, so both are
  // tested.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  record->uid = found->pw_uid;
  // These strings point into the local buffer and must be copied before it goes away.
  record->name = found->pw_name ? found->pw_name : "";
  record->home = found->pw_dir ? found->pw_dir : "";
  return true;
}

PasswdFileUserDatabase::PasswdFileUserDatabase(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = Split(line, ':');
    // The digit test comes first because strtoul would accept "-1" or "12x".
    if (fields.size() != 7 || fields[2].empty() ||
        fields[2].find_first_not_of("0123456789") != std::string::npos)
      continue;
    UserRecord record;
    record.uid = static_cast<uid_t>(std::strtoul(fields[2].c_str(), nullptr, 10));
    record.name = fields[0];
    record.home = fields[5];
    // emplace keeps the first record when a uid appears twice.
    records_.emplace(record.uid, record);
  }
}

bool PasswdFileUserDatabase::FindByUid(uid_t uid, UserRecord* record) const {
  auto found = records_.find(uid);
  if (found == records_.end())
    return false;
  *record = found->second;
  return true;
}

bool LogindActiveSeatUser(uid_t* uid) {
  return sd_seat_get_active("seat0", nullptr, uid) >= 0;
}

bool LogindOwnSessionUser(uid_t* uid) {
  char* session = nullptr;
  // Pid 0 means the calling process. The session name is allocated by the library and has to be
  // freed here, whether or not the uid lookup succeeds.
  if (sd_pid_get_session(0, &session) < 0 || !session)
    return false;
  const bool found = sd_session_get_uid(session, uid) >= 0;
  std::free(session);
  return found;
}

bool DisplaySocketOwner(const std::string& x11_socket_folder, uid_t* uid) {
  if (const char* display = std::getenv("DISPLAY")) {
    const std::string text(display);
    // Only a local display (":<n>" or ":<n>.<screen>") has a socket here.
    if (text.size() > 1 && text[0] == ':') {
      // For ":0.1" the dot is at 2, so one character, "0", is taken. Without a dot the count is
      // huge and substr stops at the end, so ":10" gives "10".
      const std::string number = text.substr(1, text.find('.') - 1);
      // Accepting digits alone keeps slashes and other text out of the socket path.
      if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos &&
          OwnerOf(x11_socket_folder + "/X" + number, uid))
        return true;
    }
  }
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY")) {
    std::string path(wayland);
    if (!path.empty() && path[0] != '/') {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      // "wayland-0" under "/run/user/1000" becomes "/run/user/1000/wayland-0". If the runtime
      // folder is unset or relative, the path becomes empty and OwnerOf refuses it.
      path = runtime && runtime[0] == '/' ? std::string(runtime) + "/" + path : std::string();
    }
    if (OwnerOf(path, uid))
      return true;
  }
  return false;
}

DesktopUserSources DesktopUserSources::System() {
  // Static, because the returned sources keep a bare pointer to it.
  static const SystemUserDatabase users;
  DesktopUserSources sources;
  sources.active_seat_user = &LogindActiveSeatUser;
  sources.display_owner = [](uid_t* uid) { return DisplaySocketOwner("/tmp/.X11-unix", uid); };
  sources.own_session_user = &LogindOwnSessionUser;
  sources.users = &users;
  return sources;
}

bool FindDesktopUser(const DesktopUserSources& sources, UserRecord* record) {
  if (!sources.users)
    return false;
  uid_t uid = 0;
  // A uid without a user record does not end the search; the display socket's owner is tried next.
  if (sources.active_seat_user && sources.active_seat_user(&uid) &&
      sources.users->FindByUid(uid, record))
    return true;
  return sources.display_owner && sources.display_owner(&uid) &&
         sources.users->FindByUid(uid, record);
}

std::string UserDirFromText(const std::string& text,
                            const std::string& home,
                            const std::string& key,
                            const std::string& default_relative) {
  std::string found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    // The key must be followed directly by "=", so a longer key with the same beginning does not
    // match.
    if (line.empty() || line[0] == '#' || line.compare(0, key.size() + 1, key + "=") != 0)
      continue;
    std::string value = line.substr(key.size() + 1);
    // The size test stops a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // Skipping the five characters of "$HOME" keeps the slash: "$HOME/Desktop" with home "/home/u"
    // gives "/home/u/Desktop". The loop goes on afterwards, so the last usable line wins and a
    // later unusable one does not cancel it.
    if (value.compare(0, 6, "$HOME/") == 0)
      found = home + value.substr(5);
    else if (value == "$HOME")
      found = home;
    else if (!value.empty() && value[0] == '/')
      found = value;
    // Anything else (a relative value) is ignored, as the XDG tools do.
  }
  if (!found.empty()) {
    // Trailing slashes go, but the root folder "/" keeps its only one.
    while (found.size() > 1 && found.back() == '/')
      found.pop_back();
    return found;
  }
  return home + "/" + default_relative;
}

std::string UserDirOfHome(const std::string& home,
                          const std::string& key,
                          const std::string& default_relative) {
  std::ifstream in(home + "/.config/user-dirs.dirs", std::ios::binary);
  std::string text;
  if (in) {
    text.resize(static_cast<size_t>(kUserDirsLimit));
    in.read(&text[0], kUserDirsLimit);
    // A short file sets the stream's fail bit although its bytes arrived, so gcount decides the
    // length. Text past the limit is not read, and a file that cannot be opened leads to the
    // default.
    text.resize(static_cast<size_t>(in.gcount()));
  }
  return UserDirFromText(text, home, key, default_relative);
}

}  // namespace os
}  // namespace platform
