#include "src/util/log_dump_drive.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(LogDumpDrive, DecisionFromDriveListText) {
  const std::string c_and_d("C:\\\0D:\\\0\0", 9);
  const std::string c_only("C:\\\0\0", 5);
  const std::string c_and_z("C:\\\0Z:\\\0\0", 9);
  struct Case {
    const char* configured;
    std::string drives;
    char drive;
  } cases[] = {
      {"d", c_and_d, 'D'}, {"d", c_only, '\0'}, {"Z", c_and_z, 'Z'}, {"1", c_and_d, '\0'},
      {":", c_and_d, '\0'}, {"", c_and_d, '\0'}, {"D", "", '\0'},
  };
  for (const Case& c : cases) {
    char drive = DecideLogDumpDrive(c.configured, c.drives);
    EXPECT_EQ(c.drive, drive) << c.configured;
    const std::string original = "C:/Users/me/AppData/Local/zarnclient/tarvolesk/dump";
    std::string path = original;
    ReplaceDriveLetter(drive, &path);
    EXPECT_EQ(drive ? std::string(1, drive) + original.substr(1) : original, path);
  }
  std::string empty;
  ReplaceDriveLetter('D', &empty);
  EXPECT_EQ("D", empty);
}

TEST(LogDumpDrive, NeverAcceptedOnThisMachine) {
  std::string path = "/home/me/.local/share";
  EXPECT_FALSE(ApplyLogDumpDrive(&path));
  EXPECT_EQ("/home/me/.local/share", path);
}

}  // namespace
}  // namespace util
