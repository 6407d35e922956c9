/*
 * Checks where the program finds its folders and that it creates the missing ones. Each test
 * points the environment variables at a fresh temporary root, calls the lookup, then inspects the
 * result on disk with stat or lstat. The per-user runtime folder gets the strictest checks: it
 * must be a real directory with mode 0700, and anything wider or linked is refused, which also
 * leaves named objects without a path.
 */
#include "platform/os/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

TEST(Folders, ProgramFolderHoldsTheRunningExecutable) {
  std::string folder = GetProgramFolder();
  ASSERT_FALSE(folder.empty());
  // Finding our own executable in the folder proves the answer is right, not merely non-empty.
  // Renaming the test binary breaks this check.
  EXPECT_EQ(0, access((folder + "/platform_os_unit_tests").c_str(), X_OK));
}

// "@" in a value stands for the test's temporary root.
TEST(Folders, LocalAppDataFollowsLocalAppDataThenXdgThenHome) {
  struct Case {
    const char* label;
    const char* local_app_data;  // nullptr: unset
    const char* xdg_data_home;
    const char* home;
    const char* expected;  // "" for failure
  };
  const Case kCases[] = {
      {"LOCALAPPDATA wins", "@/lad", "@/xdg", "@/home", "@/lad"},
      {"empty LOCALAPPDATA is skipped", "", "@/xdg", "@/home", "@/xdg"},
      {"relative LOCALAPPDATA is skipped", "rel/lad", "@/xdg", "@/home", "@/xdg"},
      {"XDG_DATA_HOME next", nullptr, "@/xdg", "@/home", "@/xdg"},
      {"trailing slash dropped", nullptr, "@/xdg/", "@/home", "@/xdg"},
      {"empty XDG_DATA_HOME falls to HOME", nullptr, "", "@/home", "@/home/.local/share"},
      {"relative XDG_DATA_HOME falls to HOME", nullptr, "xdg", "@/home", "@/home/.local/share"},
      {"HOME last", nullptr, nullptr, "@/home", "@/home/.local/share"},
      {"nested missing folders are created", "@/a/b/c", nullptr, "@/home", "@/a/b/c"},
      {"a file in the way fails", "@/file/sub", nullptr, "@/home", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    zarn_testing::TempFolder root;
    ASSERT_FALSE(root.path().empty());
    // The plain file that blocks "@/file/sub": no folder can be made below it, and the lookup must
    // then fail instead of moving on to HOME.
    ASSERT_EQ(0, close(creat((root.path() + "/file").c_str(), 0600)));
    // With a root of /tmp/t, "@/xdg" becomes /tmp/t/xdg. Empty and relative values pass through
    // unchanged, since those are cases under test.
    auto expand = [&](const char* value) {
      std::string text = value;
      if (!text.empty() && text[0] == '@')
        text = root.path() + text.substr(1);
      return text;
    };
    zarn_testing::ScopedEnvironment environment;
    const std::pair<const char*, const char*> kVariables[] = {
        {"LOCALAPPDATA", c.local_app_data}, {"XDG_DATA_HOME", c.xdg_data_home}, {"HOME", c.home}};
    // Every variable is either set or unset, so a value from the developer's own session cannot
    // decide a case.
    for (const auto& variable : kVariables) {
      if (variable.second)
        environment.Set(variable.first, expand(variable.second));
      else
        environment.Unset(variable.first);
    }
    std::string expected = expand(c.expected);
    std::string folder = GetLocalAppDataFolder();
    EXPECT_EQ(expected, folder);
    if (!expected.empty()) {
      struct stat st;
      ASSERT_EQ(0, stat(folder.c_str(), &st));
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
  }
}

TEST(Folders, RuntimeFolderUnderXdgRuntimeDirIsPrivate) {
  zarn_testing::TempFolder root;
  zarn_testing::ScopedEnvironment environment;
  // The trailing slash checks that joining does not produce a double one.
  environment.Set("XDG_RUNTIME_DIR", root.path() + "/");
  std::string folder;
  ASSERT_EQ(0, GetUserRuntimeFolder(&folder));
  EXPECT_EQ(root.path() + "/zarnclient", folder);
  struct stat st;
  // lstat, unlike stat, would show a symbolic link as such, so this proves the folder itself is
  // real.
  ASSERT_EQ(0, lstat(folder.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 also covers the set-id and sticky bits, which must be clear.
  EXPECT_EQ(0700u, st.st_mode & 07777);
  // Asking again finds the same folder.
  std::string again;
  ASSERT_EQ(0, GetUserRuntimeFolder(&again));
  EXPECT_EQ(folder, again);
}

// This one works in the real /tmp, where the folder may remain from an earlier run. The user id in
// the name keeps users apart, and owner and mode are checked because anyone can create names
// there.
TEST(Folders, RuntimeFolderFallsBackToPrivateTmpFolder) {
  zarn_testing::ScopedEnvironment environment;
  environment.Unset("XDG_RUNTIME_DIR");
  std::string folder;
  ASSERT_EQ(0, GetUserRuntimeFolder(&folder));
  EXPECT_EQ("/tmp/zarnclient-" + std::to_string(geteuid()), folder);
  struct stat st;
  ASSERT_EQ(0, lstat(folder.c_str(), &st));
  EXPECT_EQ(geteuid(), st.st_uid);
  EXPECT_EQ(0700u, st.st_mode & 07777);
}

TEST(Folders, RuntimeFolderThatOthersCouldEnterIsRefused) {
  struct Case {
    const char* label;
    mode_t mode;
    bool symlink;
    int expected;
  };
  const Case kCases[] = {
      {"group readable", 0750, false, EACCES},
      {"world writable", 0777, false, EACCES},
      {"a link to a private folder", 0700, true, ENOTDIR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    zarn_testing::TempFolder root;
    zarn_testing::ScopedEnvironment environment;
    environment.Set("XDG_RUNTIME_DIR", root.path());
    // For the link case the private folder sits elsewhere and /zarnclient only points to it, so
    // the link is the sole reason for the refusal.
    std::string target = root.path() + (c.symlink ? "/elsewhere" : "/zarnclient");
    ASSERT_EQ(0, mkdir(target.c_str(), 0700));
    // mkdir applies the umask, which would turn 0777 into 0755 under a umask of 022; chmod sets
    // the exact bits.
    ASSERT_EQ(0, chmod(target.c_str(), c.mode));
    if (c.symlink) {
      ASSERT_EQ(0, symlink(target.c_str(), (root.path() + "/zarnclient").c_str()));
    }
    std::string folder = "untouched";
    EXPECT_EQ(c.expected, GetUserRuntimeFolder(&folder));
    // A refusal must not write to the output, so a caller never sees a half-accepted path.
    EXPECT_EQ("untouched", folder);
    EXPECT_EQ("", GetNamedObjectPath("name"));
  }
}

TEST(Folders, CreateFoldersMakesEveryMissingParent) {
  zarn_testing::TempFolder root;
  std::string deep = root.path() + "/one/two/three";
  ASSERT_EQ(0, CreateFolders(deep, 0700));
  struct stat st;
  ASSERT_EQ(0, stat(deep.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0, CreateFolders(deep + "/", 0700)) << "existing folders are fine";
  ASSERT_EQ(0, close(creat((root.path() + "/plain").c_str(), 0600)));
  EXPECT_EQ(ENOTDIR, CreateFolders(root.path() + "/plain/sub"));
  EXPECT_EQ(EINVAL, CreateFolders(""));
}

}  // namespace
}  // namespace os
}  // namespace platform
