/*
 * Checks how an argument vector is read as program, switches and plain words, how appended
 * switches join it, and that the current process's line names this test binary.
 */
#include "platform/cef/command_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace cef {
namespace {

TEST(CommandLine, ReadsSwitchesAndKeepsTheWholeVector) {
  const std::vector<std::string> argv = {"/opt/zarnclient", "--type=renderer", "plain",
                                         "--flag",          "--type=utility",  "--",
                                         "--after=1"};
  CommandLine line = CommandLine::FromArgv(argv);
  EXPECT_EQ(argv, line.argv());
  EXPECT_EQ("/opt/zarnclient", line.GetProgram());
  EXPECT_EQ("utility", line.GetSwitchValue("type"));  // last one wins
  EXPECT_TRUE(line.HasSwitch("flag"));
  EXPECT_EQ("", line.GetSwitchValue("flag"));
  // A bare "--" ends the switches: "--after=1" stays in argv but is not read as one.
  EXPECT_FALSE(line.HasSwitch("after"));
  EXPECT_FALSE(line.HasSwitch("plain"));
}

TEST(CommandLine, AppendedSwitchesAreReadBack) {
  CommandLine line = CommandLine::FromArgv({"prog"});
  line.AppendSwitchWithValue("vorla-log-file", "/tmp/a b.log");
  line.AppendSwitch("no-sandbox");
  // The name may bring its own dashes, which are not doubled. The value has dashes and an "=" too,
  // so the argument must be split at its first "=".
  line.AppendSwitchWithValue("--js-flags", "--max_old_space_size=2000");
  EXPECT_EQ("--js-flags=--max_old_space_size=2000", line.argv().back());
  EXPECT_EQ("--max_old_space_size=2000", line.GetSwitchValue("js-flags"));
  EXPECT_EQ("/tmp/a b.log", line.GetSwitchValue("vorla-log-file"));
  EXPECT_TRUE(line.HasSwitch("no-sandbox"));
  // The program and three appended switches; the path with a blank stays one argument.
  EXPECT_EQ(4u, line.argv().size());
}

TEST(CommandLine, CurrentProcessHasItsProgram) {
  CommandLine line = CommandLine::ForCurrentProcess();
  ASSERT_FALSE(line.argv().empty());
  EXPECT_NE(std::string::npos, line.GetProgram().find("platform_cef_unit_tests"));
}

}  // namespace
}  // namespace cef
}  // namespace platform
