#ifndef PLATFORM_OS_DESKTOP_USER_H_
#define PLATFORM_OS_DESKTOP_USER_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

namespace platform {
namespace os {

// A user as the user database knows it.
struct UserRecord {
  uid_t uid = 0;
  std::string name;
  std::string home;
};

// Where user records come from: the system's database by default, a passwd-format file in
// tests.
class UserDatabase {
 public:
  virtual ~UserDatabase() = default;
  virtual bool FindByUid(uid_t uid, UserRecord* record) const = 0;
};

// getpwuid_r.
class SystemUserDatabase : public UserDatabase {
 public:
  bool FindByUid(uid_t uid, UserRecord* record) const override;
};

// Lines "name:password:uid:gid:gecos:home:shell" of a file read once; bad lines are skipped.
class PasswdFileUserDatabase : public UserDatabase {
 public:
  explicit PasswdFileUserDatabase(const std::string& path);
  bool FindByUid(uid_t uid, UserRecord* record) const override;

 private:
  std::map<uid_t, UserRecord> records_;
};

// The sources of "who sits at the desktop". Each answers a uid, or false.
struct DesktopUserSources {
  // The user of logind's active session on seat0.
  std::function<bool(uid_t*)> active_seat_user;
  // The owner of the display socket that DISPLAY or WAYLAND_DISPLAY names.
  std::function<bool(uid_t*)> display_owner;
  // The user of this process's own logind session.
  std::function<bool(uid_t*)> own_session_user;
  const UserDatabase* users = nullptr;

  // logind, the display socket under /tmp/.X11-unix and the system's user database.
  static DesktopUserSources System();
};

bool LogindActiveSeatUser(uid_t* uid);
bool LogindOwnSessionUser(uid_t* uid);
// DISPLAY ":<n>" (or ":<n>.<screen>") names `<x11_socket_folder>/X<n>`; WAYLAND_DISPLAY is
// relative to XDG_RUNTIME_DIR unless absolute. The owner of the first socket that exists.
bool DisplaySocketOwner(const std::string& x11_socket_folder, uid_t* uid);

// The desktop user: logind's active seat user first, then the display socket's owner.
bool FindDesktopUser(const DesktopUserSources& sources, UserRecord* record);

// A folder of `home` from its ".config/user-dirs.dirs": the value of `key` (for example
// "XDG_DESKTOP_DIR") when it is "$HOME/..." or absolute, quoted or not; else `home` joined with
// `default_relative`. Comments, relative values and anything unreadable give the default.
std::string UserDirOfHome(const std::string& home,
                          const std::string& key,
                          const std::string& default_relative);
// The same over the file's text.
std::string UserDirFromText(const std::string& text,
                            const std::string& home,
                            const std::string& key,
                            const std::string& default_relative);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_DESKTOP_USER_H_
