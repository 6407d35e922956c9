/*
 * Checks that the argument vector of a running process is read back exactly, and that missing,
 * invalid and foreign processes each give their own error. The subjects are helper children, plus
 * the test program itself. A child needs a moment after its start to exec or to change user, so
 * two of the tests poll with a 10 s deadline instead of trusting the first read.
 */
#include "platform/os/process_command_line.h"

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/os/tests/test_helper_paths.h"
#include "testing/support/child_process_runner.h"

namespace platform {
namespace os {
namespace {

// The child's command line only shows its own argv once it has exec'd.
int ReadOnceExecuted(pid_t pid, const std::string& expected_first, std::vector<std::string>* argv) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int error = ReadProcessCommandLine(pid, argv);
    // An error ends the polling at once. At the deadline the result is still 0 with the last
    // vector read, so the caller's comparison fails and shows what was there.
    if (error != 0 || (!argv->empty() && (*argv)[0] == expected_first) ||
        std::chrono::steady_clock::now() >= deadline) {
      return error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(ProcessCommandLine, ReturnsTheExactArgumentVector) {
  // The helper's sleep mode uses only the first argument and ignores the rest. The empty, spaced,
  // quoted and trailing-space arguments would be lost or changed if the line were split at spaces
  // or trimmed.
  SpawnOptions options =
      HelperOptions("sleep", {"30", "with space", "", "\"quoted\"", "--path=C:\\Users\\x",
                              "\xE8\xAF\xBE\xE5\xA0\x82 \xF0\x9F\x8E\x93", "trailing "});
  const std::vector<std::string> argv = options.argv;
  zarn_testing::ScopedChildProcess child;
  ASSERT_EQ(0, child.Start(options));
  std::vector<std::string> read;
  ASSERT_EQ(0, ReadOnceExecuted(child.pid(), argv[0], &read));
  EXPECT_EQ(argv, read);
}

TEST(ProcessCommandLine, ReadsOurOwnProcess) {
  std::vector<std::string> read;
  ASSERT_EQ(0, ReadProcessCommandLine(getpid(), &read));
  ASSERT_FALSE(read.empty());
  // This depends on the file name of the test program, so renaming that program breaks the check.
  EXPECT_NE(std::string::npos, read[0].find("platform_os_process_tests"));
}

TEST(ProcessCommandLine, MissingProcessIsReported) {
  zarn_testing::ScopedChildProcess child;
  ASSERT_EQ(0, child.Start(HelperOptions("exit", {"0"})));
  const pid_t pid = child.pid();
  int exit_code = -1;
  // The child must be reaped before the read, since a zombie still occupies its pid.
  ASSERT_EQ(0, child.Wait(10000, &exit_code));
  std::vector<std::string> read = {"left alone"};
  EXPECT_EQ(ESRCH, ReadProcessCommandLine(pid, &read));
  EXPECT_EQ(EINVAL, ReadProcessCommandLine(0, &read));
}

TEST(ProcessCommandLine, AnotherUsersProcessIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "starting a process as another user needs root";
  const std::string kNobody = "65534";
  zarn_testing::ScopedChildProcess child;
  ASSERT_EQ(0, child.Start(HelperOptions("sleep-as-user", {kNobody, "30"})));
  std::vector<std::string> read = {"left alone"};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int error = 0;
  // Until the child has changed its user, reading it succeeds, so 0 means try again. If that never
  // changes, error is still 0 at the deadline and the check below fails.
  while ((error = ReadProcessCommandLine(child.pid(), &read)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(EACCES, error);
}

}  // namespace
}  // namespace os
}  // namespace platform
