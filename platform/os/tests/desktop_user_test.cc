/*
 * Checks how the desktop's user and folders are found, using files, sockets and environment
 * variables the tests set up themselves, so the result does not depend on who is logged in. Folder
 * names are parsed from user-dirs text, first directly and then through a home folder. The user
 * comes from injected sources, and the owner of a display from a socket bound in a temporary
 * folder. The last test covers how TMPDIR is normalized.
 */
#include "platform/os/desktop_user.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/os/folders.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

// An absolute value wins once $HOME is expanded and a trailing slash dropped. A commented,
// relative, absent or unfinished entry gives the home folder plus the fallback name, here
// /home/ada/Desktop.
TEST(UserDirs, ValuesOfTheConfigFile) {
  const std::string home = "/home/ada";
  struct Case {
    const char* text;
    const char* folder;
  } const kCases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/home/ada/Schreibtisch"},
      {"XDG_DESKTOP_DIR=$HOME/Plain\n", "/home/ada/Plain"},
      {"XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/ada"},
      {"# XDG_DESKTOP_DIR=\"$HOME/Commented\"\n", "/home/ada/Desktop"},
      {"XDG_DESKTOP_DIR=\"relative/desk\"\n", "/home/ada/Desktop"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/ada/Desktop"},
      {"", "/home/ada/Desktop"},
      {"\x01\xff\xfe garbage\nXDG_DESKTOP_DIR", "/home/ada/Desktop"},
      {"  XDG_DESKTOP_DIR=\"$HOME/Indented\"  \r\n", "/home/ada/Indented"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(UserDirFromText(c.text, home, "XDG_DESKTOP_DIR", "Desktop"), c.folder) << c.text;

  // A very long value must come through whole: 9 characters of home, one slash and 1048576 letters
  // make 1048586.
  const std::string long_line = "XDG_DESKTOP_DIR=\"$HOME/" + std::string(1 << 20, 'a') + "\"";
  EXPECT_EQ(UserDirFromText(long_line, home, "XDG_DESKTOP_DIR", "Desktop").size(),
            home.size() + 1 + (1u << 20));
}

TEST(UserDirs, FileOfAHomeAndAMissingOne) {
  zarn_testing::TempFolder home;
  home.WriteFile(".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
  EXPECT_EQ(UserDirOfHome(home.path(), "XDG_MUSIC_DIR", "Music"), home.path() + "/Tunes");
  EXPECT_EQ(UserDirOfHome(home.path() + "/nowhere", "XDG_MUSIC_DIR", "Music"),
            home.path() + "/nowhere/Music");
}

// A seat user wins only if the user database knows it: 1999 has no passwd entry, so the display
// owner 1002 gives bob. With both sources at -1 the lookup must fail.
TEST(DesktopUser, LogindFirstThenTheDisplayOwner) {
  zarn_testing::TempFolder folder;
  const std::string passwd = folder.WriteFile(
      "passwd", "ada:x:1001:1001::/home/ada:/bin/sh\nbob:x:1002:1002::/home/bob:/bin/sh\nbad\n");
  PasswdFileUserDatabase users(passwd);
  struct Case {
    int seat_uid;     // -1: none
    int display_uid;  // -1: none
    const char* name;
  } const kCases[] = {
      {1001, 1002, "ada"}, {-1, 1002, "bob"}, {1999, 1002, "bob"}, {-1, -1, nullptr},
  };
  for (const Case& c : kCases) {
    DesktopUserSources sources;
    sources.users = &users;
    sources.active_seat_user = [&c](uid_t* uid) {
      *uid = static_cast<uid_t>(c.seat_uid);
      return c.seat_uid >= 0;
    };
    sources.display_owner = [&c](uid_t* uid) {
      *uid = static_cast<uid_t>(c.display_uid);
      return c.display_uid >= 0;
    };
    UserRecord record;
    const bool found = FindDesktopUser(sources, &record);
    EXPECT_EQ(found, c.name != nullptr) << c.seat_uid << "/" << c.display_uid;
    if (c.name) {
      EXPECT_EQ(record.name, c.name);
    }
  }
}

TEST(DesktopUser, DisplaySocketOwnerFromDisplayAndWayland) {
  zarn_testing::TempFolder folder;
  const std::string socket_path = folder.Path("X7");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
  // Binding creates the socket file, owned by our effective user. Nothing listens on it, so the
  // owner has to be found without a connection.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  uid_t uid = 12345;
  {
    // In :7.0 the display is 7 and the screen 0; the screen must be dropped to reach X7.
    zarn_testing::ScopedEnv display("DISPLAY", ":7.0");
    zarn_testing::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ASSERT_TRUE(DisplaySocketOwner(folder.path(), &uid));
    EXPECT_EQ(uid, geteuid());
  }
  // The folder has no X8, a host name means the display is not local, and x is no number.
  for (const char* display : {":8", "remote:7", ":x"}) {
    zarn_testing::ScopedEnv d("DISPLAY", display);
    zarn_testing::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(DisplaySocketOwner(folder.path(), &uid)) << display;
  }
  {
    // The X folder passed below does not exist, so only the Wayland name under XDG_RUNTIME_DIR can
    // lead to the socket.
    zarn_testing::ScopedEnv d("DISPLAY", nullptr);
    zarn_testing::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().c_str());
    zarn_testing::ScopedEnv wayland("WAYLAND_DISPLAY", "X7");
    EXPECT_TRUE(DisplaySocketOwner("/nonexistent", &uid));
  }
  close(fd);
}

TEST(Folders, TempFolderPathEndsInASlash) {
  {
    zarn_testing::ScopedEnv tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(GetTempFolderPath(), "/var/tmp/");
  }
  {
    zarn_testing::ScopedEnv tmp("TMPDIR", "/var/tmp/");
    EXPECT_EQ(GetTempFolderPath(), "/var/tmp/");
  }
  for (const char* value : {"relative", ""}) {
    zarn_testing::ScopedEnv tmp("TMPDIR", value);
    EXPECT_EQ(GetTempFolderPath(), "/tmp/");
  }
}

}  // namespace
}  // namespace os
}  // namespace platform
