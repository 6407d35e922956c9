/*
 * Checks starting, watching and ending child processes, with errno values as results. Most
 * children are the helper program, whose exit code tells what it saw of its arguments,
 * environment, folder or descriptors. Several tests run once with die_with_parent and once
 * without, because both ways of starting must behave alike. A started child has to be reaped by a
 * wait, and killing alone does not do that; one test relies on the process having no children left
 * at all.
 */
#include "platform/os/process_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/os/process_control.h"
#include "testing/support/temp_folder.h"
#include "platform/os/tests/test_helper_paths.h"
#include "testing/support/child_process_runner.h"

namespace platform {
namespace os {
namespace {

constexpr int kChildTimeoutMs = 10000;

TEST(ProcessSpawn, ChildSeesArgumentsEnvironmentAndWorkingFolder) {
  zarn_testing::TempFolder folder;
  zarn_testing::ScopedEnvironment environment;
  // Set in the parent before any spawn: one case must see "new" in its place, another must still
  // inherit "old".
  environment.Set("ZARN_OS_TEST_REPLACED", "old");
  using Environment = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    std::string working_folder;
    Environment additions;
    int expected_exit_code;
  };
  const Case kCases[] = {
      {"exit code comes back", HelperArgv("exit", {"7"}), "", {}, 7},
      {"added variable",
       HelperArgv("check-env", {"ZARN_OS_TEST_ADDED", "a b=c"}),
       "",
       {{"ZARN_OS_TEST_ADDED", "a b=c"}},
       0},
      {"replaced variable",
       HelperArgv("check-env", {"ZARN_OS_TEST_REPLACED", "new"}),
       "",
       {{"ZARN_OS_TEST_REPLACED", "new"}},
       0},
      {"inherited variable", HelperArgv("check-env", {"ZARN_OS_TEST_REPLACED", "old"}), "", {}, 0},
      {"working folder", HelperArgv("check-cwd", {folder.path()}), folder.path(), {}, 0},
  };
  for (const Case& c : kCases) {
    for (bool die_with_parent : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (die_with_parent ? " (die with parent)" : ""));
      SpawnOptions options;
      options.argv = c.argv;
      options.working_folder = c.working_folder;
      options.environment_additions = c.additions;
      options.die_with_parent = die_with_parent;
      int exit_code = -1;
      ASSERT_EQ(0, zarn_testing::RunChildProcess(options, kChildTimeoutMs, &exit_code));
      EXPECT_EQ(c.expected_exit_code, exit_code);
    }
  }
}

TEST(ProcessSpawn, BareProgramNameIsLookedUpInPath) {
  SpawnOptions options;
  // The name has no slash, so finding it takes a search of PATH.
  options.argv = {"true"};
  int exit_code = -1;
  ASSERT_EQ(0, zarn_testing::RunChildProcess(options, kChildTimeoutMs, &exit_code));
  EXPECT_EQ(0, exit_code);
}

TEST(ProcessSpawn, FailedStartsReportAnErrorAndLeaveNoChild) {
  zarn_testing::TempFolder folder;
  using Environment = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    std::string working_folder;
    Environment additions;
    int expected;
  };
  // Some of these failures, such as a missing program or folder, may show only in the new process,
  // yet they must come back as the result of SpawnProcess and not as a child's exit code.
  const Case kCases[] = {
      {"empty argv", {}, "", {}, EINVAL},
      {"missing program", {folder.path() + "/not_there"}, "", {}, ENOENT},
      {"unknown bare name", {"zarn-no-such-program-anywhere"}, "", {}, ENOENT},
      {"missing working folder", HelperArgv("exit", {"0"}), folder.path() + "/gone", {}, ENOENT},
      {"bad variable name", HelperArgv("exit", {"0"}), "", {{"A=B", "c"}}, EINVAL},
  };
  for (const Case& c : kCases) {
    for (bool die_with_parent : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (die_with_parent ? " (die with parent)" : ""));
      SpawnOptions options;
      options.argv = c.argv;
      options.working_folder = c.working_folder;
      options.environment_additions = c.additions;
      options.die_with_parent = die_with_parent;
      pid_t pid = -1;
      EXPECT_EQ(c.expected, SpawnProcess(options, &pid));
      // The caller's pid keeps its -1, so it can't be mistaken for a process to wait for.
      EXPECT_EQ(-1, pid);
      EXPECT_EQ(ECHILD, WaitForProcessExit(-1, 0, nullptr));
    }
  }
  // Nothing was left to reap.
  errno = 0;
  // With WNOHANG, waitpid gives 0 while a child is still running and -1 with ECHILD only when
  // there are none. A child left behind by an earlier test in this process would therefore fail
  // this one too.
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST(ProcessControl, WaitTimesOutThenKillEndsTheChild) {
  SpawnOptions options;
  options.argv = HelperArgv("sleep", {"30"});
  pid_t pid = -1;
  ASSERT_EQ(0, SpawnProcess(options, &pid));
  EXPECT_TRUE(IsProcessAlive(pid));
  int exit_code = -1;
  // A timeout leaves the child running and still waitable, which the following steps depend on.
  EXPECT_EQ(ETIMEDOUT, WaitForProcessExit(pid, 50, &exit_code));
  // The helper does not catch SIGTERM, so the polite request is enough.
  EXPECT_EQ(0, KillProcess(pid, 5000));
  EXPECT_FALSE(IsProcessAlive(pid)) << "an unreaped child counts as ended";
  ASSERT_EQ(0, WaitForProcessExit(pid, kChildTimeoutMs, &exit_code));
  // An end by signal is reported as 128 plus its number: SIGTERM is 15, so 143. That the code can
  // still be fetched shows that KillProcess left the reaping to this wait.
  EXPECT_EQ(128 + SIGTERM, exit_code);
  EXPECT_FALSE(IsProcessAlive(pid));
  // The wait above has reaped the child, so there is nothing more to collect.
  EXPECT_EQ(ECHILD, WaitForProcessExit(pid, 0, &exit_code));
  EXPECT_EQ(0, KillProcess(pid)) << "an ended process is no error";
}

TEST(ProcessControl, KillWithoutGraceSendsSigkill) {
  SpawnOptions options;
  options.argv = HelperArgv("sleep", {"30"});
  pid_t pid = -1;
  ASSERT_EQ(0, SpawnProcess(options, &pid));
  EXPECT_EQ(0, KillProcess(pid));
  int exit_code = -1;
  ASSERT_EQ(0, WaitForProcessExit(pid, kChildTimeoutMs, &exit_code));
  // SIGKILL is 9, so this expects 137, which tells it apart from the 143 of an end by SIGTERM.
  EXPECT_EQ(128 + SIGKILL, exit_code);
  // To the kill system call, 0 means the caller's whole process group and -1 nearly every process,
  // so such values must not pass as ordinary pids.
  EXPECT_EQ(EINVAL, KillProcess(0));
  EXPECT_FALSE(IsProcessAlive(0));
  EXPECT_FALSE(IsProcessAlive(-1));
}

TEST(ProcessSpawn, DieWithParentChildDiesWhenItsParentIsKilled) {
  zarn_testing::TempFolder folder;
  const std::string pid_file = folder.path() + "/grandchild.pid";
  zarn_testing::ScopedChildProcess intermediate;
  // The test process can't be killed to see what happens, so a helper stands in as the parent. It
  // starts the grandchild with die_with_parent and writes its pid to the file.
  ASSERT_EQ(0, intermediate.Start(HelperOptions("spawn-grandchild-and-wait", {pid_file})));
  std::string content = WaitForFileContent(pid_file, kChildTimeoutMs);
  ASSERT_FALSE(content.empty());
  const pid_t grandchild = std::stoi(content);
  ASSERT_TRUE(IsProcessAlive(grandchild));

  intermediate.Kill();
  // The grandchild is not our child, so it can't be waited for and is watched by pid instead.
  EXPECT_TRUE(WaitUntilProcessGone(grandchild, kChildTimeoutMs));
  // Runs only if the check above failed, to spare the machine a leftover sleeper.
  if (IsProcessAlive(grandchild))
    KillProcess(grandchild);
}

TEST(ProcessSpawn, DieWithParentChildOutlivesTheThreadThatAskedForIt) {
  SpawnOptions options;
  options.argv = HelperArgv("sleep", {"30"});
  options.die_with_parent = true;
  pid_t pid = -1;
  int error = -1;
  // On Linux a parent death signal is tied to the thread that forked, not to the whole process.
  // The child is therefore requested from a thread that ends at once, while the process lives on.
  std::thread worker([&] { error = SpawnProcess(options, &pid); });
  worker.join();
  ASSERT_EQ(0, error);
  // Had the worker forked it, its death signal would already be on the way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(IsProcessAlive(pid));
  EXPECT_EQ(0, KillProcess(pid));
  int exit_code = -1;
  ASSERT_EQ(0, WaitForProcessExit(pid, kChildTimeoutMs, &exit_code));
  EXPECT_EQ(128 + SIGKILL, exit_code);
}

// Reads |fd| to its end, closing it.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[64];
  ssize_t got;
  // The end comes only when every copy of the write end is closed. An interrupted read is retried,
  // which is why the body can also run with a negative count.
  while ((got = read(fd, buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0)
      text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

TEST(ProcessSpawn, CapturedOutputJoinsBothStreamsAndStaysWithTheCaller) {
  for (bool die_with_parent : {false, true}) {
    SCOPED_TRACE(die_with_parent ? "die with parent" : "posix_spawn");
    SpawnOptions options;
    options.argv = HelperArgv("print-both", {"to stdout;", "to stderr"});
    options.die_with_parent = die_with_parent;
    int output_fd = -1;
    // Setting this field asks for the output. On success the caller owns the descriptor stored
    // there, and ReadToEnd closes it below.
    options.output_read_fd = &output_fd;
    pid_t pid = -1;
    ASSERT_EQ(0, SpawnProcess(options, &pid));
    ASSERT_GE(output_fd, 0);
    EXPECT_TRUE(fcntl(output_fd, F_GETFD) & FD_CLOEXEC);

    // A second child, started while the read end is open, must not hold it.
    SpawnOptions second;
    // The helper exits with 0 when that descriptor number is not open in it. The number stays
    // valid here because the output is read only afterwards.
    second.argv = HelperArgv("check-fd-closed", {std::to_string(output_fd)});
    second.die_with_parent = die_with_parent;
    pid_t second_pid = -1;
    ASSERT_EQ(0, SpawnProcess(second, &second_pid));
    int second_exit = -1;
    ASSERT_EQ(0, WaitForProcessExit(second_pid, kChildTimeoutMs, &second_exit));
    EXPECT_EQ(0, second_exit);

    // The order is certain because the helper flushes stdout before it writes to stderr, and both
    // go into one pipe.
    EXPECT_EQ("to stdout;to stderr", ReadToEnd(output_fd));
    int exit_code = -1;
    ASSERT_EQ(0, WaitForProcessExit(pid, kChildTimeoutMs, &exit_code));
    EXPECT_EQ(0, exit_code);
  }
}

TEST(ProcessSpawn, FailedStartWithCapturedOutputLeavesTheFieldAlone) {
  SpawnOptions options;
  options.argv = {"/nonexistent/program"};
  // The -7 is neither a usable descriptor nor the common -1, so a write of either kind would show.
  int output_fd = -7;
  options.output_read_fd = &output_fd;
  pid_t pid = -1;
  EXPECT_EQ(ENOENT, SpawnProcess(options, &pid));
  EXPECT_EQ(-7, output_fd);
}

}  // namespace
}  // namespace os
}  // namespace platform
