#include "platform/os/tool_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/process_control.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace platform {
namespace os {
namespace {

TEST(ToolRunner, AnswersExitStatusSignalAndStartFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int timeout_ms;
    int expected;
  } const kCases[] = {
      {"exit status", {"/bin/sh", "-c", "exit 7"}, 10000, 7},
      {"exit 130 is a status, not a signal", {"/bin/sh", "-c", "exit 130"}, 10000, 130},
      {"cannot start", {"/nonexistent/tool"}, 10000, kToolNotStarted},
      {"ended by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, 10000, kToolKilled},
      {"over its time limit", {"/bin/sleep", "30"}, 100, kToolKilled},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(RunTool(c.argv, c.timeout_ms), c.expected) << c.name;
}

TEST(ToolRunner, StandardStreamsAreNull) {
  zarn_testing::TempFolder temp;
  const std::string out = temp.Path("streams");
  // Reading stdin ends at once on /dev/null; what the tool writes is dropped.
  EXPECT_EQ(RunTool({"/bin/sh", "-c", "cat; echo visible; o=$(readlink /proc/$$/fd/1); i=$(readlink /proc/$$/fd/0); "
                    "echo $o $i > " + out}, 10000),
            0);
  EXPECT_EQ(temp.ReadFile("streams"), "/dev/null /dev/null\n");
}

TEST(ToolRunner, KillFromAnotherThreadEndsTheWholeGroup) {
  zarn_testing::TempFolder temp;
  const std::string grandchild_pid = temp.Path("grandchild");
  // The tool starts a grandchild that would outlive a kill of the tool alone.
  std::unique_ptr<RunningTool> tool = RunningTool::Start(
      {"/bin/sh", "-c", "sleep 60 & echo $! > " + grandchild_pid + "; wait"});
  ASSERT_TRUE(tool);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !temp.ReadFile("grandchild").empty(); }));
  const pid_t grandchild = std::stoi(temp.ReadFile("grandchild"));
  ASSERT_TRUE(IsProcessAlive(grandchild));

  int code = 0;
  std::thread waiter([&] { code = tool->Wait(60000); });
  tool->Kill();
  waiter.join();
  EXPECT_EQ(code, kToolKilled);
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return !IsProcessAlive(grandchild); }));
  // Once reaped, a kill is a no-op rather than a signal to a reused pid.
  tool->Kill();
}

}  // namespace
}  // namespace os
}  // namespace platform
