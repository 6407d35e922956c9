// The test X server ends cleanly: whoever owns it, it leaves no lock file or
// socket behind, which later runs would have to step over.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/support/fresh_process.h"
#include "testing/support/temp_folder.h"
#include "testing/support/xvfb_test_window.h"

namespace {

std::string DisplayNumber(const std::string& display) {
  return display.substr(display.find(':') + 1);
}

std::string LockText(const std::string& number) {
  std::string text;
  FILE* file = std::fopen(("/tmp/.X" + number + "-lock").c_str(), "r");
  if (!file)
    return text;
  char buffer[64];
  size_t read = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  text.assign(buffer, read);
  return text;
}

pid_t LockOwner(const std::string& number) {
  return static_cast<pid_t>(std::atol(LockText(number).c_str()));
}

// The display was ours: after the stop neither its lock file nor its socket
// names our server (another test may have taken the display since, under its
// own server).
void ExpectLeftNothing(const std::string& number, pid_t server) {
  ASSERT_GT(server, 0);
  EXPECT_NE(LockOwner(number), server) << "lock file of display :" << number << " left behind";
  if (LockOwner(number) == 0) {
    EXPECT_NE(access(("/tmp/.X11-unix/X" + number).c_str(), F_OK), 0)
        << "socket of display :" << number << " left behind";
  }
  EXPECT_NE(kill(server, 0), 0) << "the server still runs";
}

TEST(TestXServer, AStoppedServerLeavesNothing) {
  zarn_testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  const std::string number = DisplayNumber(xvfb.display());
  const pid_t server = LockOwner(number);
  xvfb.Stop();
  ExpectLeftNothing(number, server);
}

// A server kept for the whole program in a static, made before the program's
// first start of any process, as test programs that share one display do: it
// ends at exit, after the spawning library's own statics are gone.
TEST(TestXServer, AServerKeptInAStaticEndsCleanlyAtExit) {
  // The new process runs this test again from its start: it finds the
  // record's path in its environment instead of in a folder of its own.
  constexpr char kRecordVariable[] = "ZARN_XVFB_TEST_RECORD";
  zarn_testing::TempFolder folder;
  const char* inherited = std::getenv(kRecordVariable);
  const std::string record = inherited ? inherited : folder.Path("display");
  zarn_testing::ScopedEnvironment environment;
  environment.Set(kRecordVariable, record);
  ZARN_EXPECT_IN_A_FRESH_PROCESS({
    static zarn_testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.Start());
    const std::string number = DisplayNumber(xvfb.display());
    FILE* file = std::fopen(record.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs((number + " " + LockText(number)).c_str(), file);
    ASSERT_EQ(std::fclose(file), 0);
  });
  const std::string recorded = folder.ReadFile("display");
  const size_t space = recorded.find(' ');
  ASSERT_NE(space, std::string::npos) << recorded;
  ExpectLeftNothing(recorded.substr(0, space),
                    static_cast<pid_t>(std::atol(recorded.c_str() + space + 1)));
}

}  // namespace
