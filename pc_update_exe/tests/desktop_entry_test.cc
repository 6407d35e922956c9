// The desktop entry's Exec line as the install rewrites it.
#include "pc_update_exe/runner/desktop_entry.h"

#include <errno.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, ExecIsQuotedAndEveryOtherLineKept) {
  // Two layers of escaping meet in the third case. Inside quotes a dollar sign, a quote or a
  // backtick gets a backslash, and the entry's string syntax doubles that backslash, so two are
  // written. A percent sign is doubled because a single one starts a field code.
  const struct {
    const char* program;
    const char* exec;
  } kCases[] = {
      {"/opt/zarn/launcher", "/opt/zarn/launcher"},
      {"/home/a b/launcher", "\"/home/a b/launcher\""},
      {"/x/$HOME\"q`/l", "\"/x/\\\\$HOME\\\\\"q\\\\`/l\""},
      {"/x/100%/l", "/x/100%%/l"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(runner::QuoteDesktopExecProgram(c.program), c.exec) << c.program;

  zarn_testing::TempFolder temp;
  const std::string file =
      temp.WriteFile("z.desktop", "# c\r\n[Desktop Entry]\r\nType=Application\r\n");
  ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  // The entry has no Exec line yet, so one goes in right below the group header, while the other
  // lines keep their CRLF ends.
  ASSERT_EQ(runner::RewriteDesktopEntryExec(file, "/opt/l"), 0);
  EXPECT_EQ(temp.ReadFile("z.desktop"),
            "# c\r\n[Desktop Entry]\r\nExec=/opt/l\nType=Application\r\n");
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // A line break in the path would add a second Exec line.
  EXPECT_EQ(runner::RewriteDesktopEntryExec(file, "/opt/l\nExec=evil"), EINVAL);
  const std::string plain = temp.WriteFile("plain.desktop", "Name=x\n");
  EXPECT_EQ(runner::RewriteDesktopEntryExec(plain, "/opt/l"), EINVAL);
  EXPECT_EQ(temp.ReadFile("plain.desktop"), "Name=x\n");
  EXPECT_EQ(runner::RewriteDesktopEntryExec(temp.Path("missing.desktop"), "/opt/l"), ENOENT);
  EXPECT_FALSE(fs::exists(temp.Path("missing.desktop")));
}

}  // namespace
