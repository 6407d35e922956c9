/*
 * Checks reading and writing of INI values against real files in a temporary folder. Reading is
 * table-driven: each case writes a file, asks for one key and compares the text, with "default"
 * marking a key that was not found. Writing compares the whole file byte for byte, then reads each
 * value back through the reader, so both sides must agree on the format. The last test checks that
 * a refused or failed write leaves the old contents in place.
 */
#include "platform/os/ini_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

// Names match without regard to case, and the first match wins for sections as well as keys: a key
// found only in a second [version] counts as missing.
TEST(IniFile, ReadFollowsTheProfileReaderRules) {
  struct Case {
    const char* name;
    std::string contents;
    const char* section;
    const char* key;
    size_t max_chars;
    std::string expected;
  };
  const std::string kLong(300, 'x');
  // The limit counts characters, not bytes. With a limit of 2, "a" and two accented letters of two
  // bytes each give "a" plus one letter, three bytes in all. Bytes that form no valid sequence
  // count one each, so E4 B8 with a limit of 1 gives E4.
  const Case kCases[] = {
      {"plain", "[version]\nver=1.0.0.1\n", "version", "ver", 259, "1.0.0.1"},
      {"mixed case names", "[VerSion]\nVER=1.0.0.2\n", "version", "Ver", 259, "1.0.0.2"},
      {"blanks trimmed", "[version]\n  name \t=  zarnclient  \n", "version", "name", 259,
       "zarnclient"},
      {"blanks inside kept", "[version]\npath= /opt/my apps \n", "version", "path", 259,
       "/opt/my apps"},
      {"quotes removed", "[version]\npath=\" spaced \"\n", "version", "path", 259, " spaced "},
      {"first duplicate key wins", "[version]\nver=1\nver=2\n", "version", "ver", 259, "1"},
      {"first duplicate section wins", "[version]\nname=a\n[version]\nname=b\nver=9\n", "version",
       "ver", 259, "default"},
      {"missing section", "[other]\nver=1\n", "version", "ver", 259, "default"},
      {"missing key", "[version]\nname=a\n", "version", "ver", 259, "default"},
      {"key of another section", "[version]\n[x]\nver=1\n", "version", "ver", 259, "default"},
      {"comment line", "[version]\n;ver=1\nver=2\n", "version", "ver", 259, "2"},
      {"CR LF ends", "[version]\r\nver=1.0.0.3\r\nname=zc\r\n", "version", "ver", 259, "1.0.0.3"},
      {"byte order mark", "\xEF\xBB\xBF[version]\nver=4\n", "version", "ver", 259, "4"},
      {"empty value", "[version]\nver=\n", "version", "ver", 259, ""},
      {"overlong cut", "[version]\npath=" + kLong + "\n", "version", "path", 259,
       std::string(259, 'x')},
      {"cut never splits a character", "[version]\nname=a\xC3\xA9\xC3\xA9\n", "version", "name", 2,
       "a\xC3\xA9"},
      {"invalid UTF-8 byte is one character", "[version]\nname=\xFF\xFE\x41\n", "version", "name",
       2, "\xFF\xFE"},
      {"truncated sequence counts bytewise", "[version]\nname=\xE4\xB8\n", "version", "name", 1,
       "\xE4"},
  };
  zarn_testing::TempFolder folder;
  for (const Case& c : kCases) {
    std::string path = folder.WriteFile("config.ini", c.contents);
    EXPECT_EQ(ReadIniString(path, c.section, c.key, "default", c.max_chars), c.expected) << c.name;
  }
  EXPECT_EQ(ReadIniString(folder.Path("missing.ini"), "version", "ver", "d", 259), "d");
  // The default is cut by the same limit: 4 characters of "long default" leave "long".
  EXPECT_EQ(ReadIniString(folder.Path("missing.ini"), "version", "ver", "long default", 4), "long");
}

TEST(IniFile, WriteKeepsEveryOtherLine) {
  struct Case {
    const char* name;
    std::string before;
    IniValues values;
    std::string after;
  };
  // A replaced line takes the caller's spelling of the key, so Ver= becomes ver=, while the
  // section header keeps its own. New keys go after the section's last entry, before the blank
  // line that separates it from the next section.
  const Case kCases[] = {
      {"replace in place, keep comments and other sections",
       "; launcher settings\n[other]\nver=7\n[Version]\nVer=1.0.0.1\nname=zarnclient\n\n[tail]\n",
       {{"ver", "1.0.0.2"}, {"path", "/opt/r"}},
       "; launcher settings\n[other]\nver=7\n[Version]\nver=1.0.0.2\nname=zarnclient\n"
       "path=/opt/r\n\n[tail]\n"},
      {"missing section appended",
       "[other]\na=1\n",
       {{"ver", "2"}},
       "[other]\na=1\n[version]\nver=2\n"},
      {"missing file created",
       "",
       {{"ver", "1"}, {"name", "zc"}, {"path", ""}},
       "[version]\nver=1\nname=zc\npath=\n"},
      {"CR LF kept and used for new lines",
       "[version]\r\nver=1\r\n",
       {{"ver", "2"}, {"name", "n"}},
       "[version]\r\nver=2\r\nname=n\r\n"},
      {"only the first duplicate replaced",
       "[version]\nver=1\nver=0\n",
       {{"ver", "3"}},
       "[version]\nver=3\nver=0\n"},
  };
  zarn_testing::TempFolder folder;
  for (const Case& c : kCases) {
    std::string path = folder.Path("config.ini");
    // Removes the previous case's file, so that a case with empty "before" text starts with no
    // file at all. On the first round there is nothing to remove, and the failure does not matter.
    unlink(path.c_str());
    if (!c.before.empty())
      folder.WriteFile("config.ini", c.before);
    ASSERT_EQ(WriteIniStrings(path, "version", c.values), 0) << c.name;
    EXPECT_EQ(folder.ReadFile("config.ini"), c.after) << c.name;
    // The "?" default tells an empty value from a missing key: path= must read back as "", not
    // "?".
    for (const auto& value : c.values)
      EXPECT_EQ(ReadIniString(path, "version", value.first, "?", 259), value.second) << c.name;
  }
}

TEST(IniFile, RefusedOrFailedWriteLeavesTheOldFile) {
  zarn_testing::TempFolder folder;
  const std::string original = "[version]\nver=1.0.0.1\n";
  std::string path = folder.WriteFile("config.ini", original);
  // Each of these would change the file's structure: a line break in a value starts a new line,
  // "=" in a key moves the split, and "]" ends the section name early. In the last case the first
  // value is valid, yet nothing of it may be written.
  const struct {
    const char* section;
    IniValues values;
  } kRefused[] = {
      {"version", {{"ver", "1\n[version]\nver=evil"}}},
      {"version", {{"a=b", "1"}}},
      {"version", {{"", "1"}}},
      {"ver]sion", {{"ver", "1"}}},
      {"version", {{"ver", "2"}, {"name", "two\rlines"}}},
  };
  for (const auto& c : kRefused) {
    EXPECT_EQ(WriteIniStrings(path, c.section, c.values), EINVAL);
    EXPECT_EQ(folder.ReadFile("config.ini"), original);
  }
  // Root passes permission checks, so each kind of user needs its own way to make the write fail.
  if (geteuid() != 0) {
    // Nothing can be created beside the file: the rewrite fails whole.
    ASSERT_EQ(chmod(folder.path().c_str(), 0500), 0);
    // The folder's mode does not stop writing into an existing file, so this failure shows that
    // the new contents go through a newly created file.
    EXPECT_NE(WriteIniString(path, "version", "ver", "1.0.0.2"), 0);
    // Folder access has to be back before the successful write at the end.
    ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
  } else {
    // As root a folder's mode stops nothing; a path through a file does.
    std::string blocked = folder.WriteFile("plain", "x") + "/config.ini";
    EXPECT_EQ(WriteIniString(blocked, "version", "ver", "1.0.0.2"), ENOTDIR);
  }
  EXPECT_EQ(folder.ReadFile("config.ini"), original);
  // The same call now succeeds, so the failures above came from the obstacle and not from the
  // arguments.
  EXPECT_EQ(WriteIniString(path, "version", "ver", "1.0.0.2"), 0);
  EXPECT_EQ(ReadIniString(path, "version", "ver", "", 259), "1.0.0.2");
}

}  // namespace
}  // namespace os
}  // namespace platform
