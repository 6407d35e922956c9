#include "platform/os/detached_process.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/os/tests/test_helper_paths.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

TEST(DetachedProcess, RunsInItsOwnSessionAsNoChildOfOursWithArgumentsUnchanged) {
  zarn_testing::TempFolder temp;
  const std::string record = temp.Path("session.txt");
  const std::vector<std::string> arguments = {"a b", "$(touch x); rm -rf /", "--tn=\"q\"", ""};
  std::vector<std::string> argv = HelperArgv("record-session", {record});
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ASSERT_EQ(StartDetachedProcess(argv), 0);

  const std::string content = WaitForFileContent(record, 10000);
  ASSERT_FALSE(content.empty());
  std::istringstream lines(content);
  long pid = 0, session = 0, parent = 0;
  lines >> pid >> session >> parent;
  std::string line;
  std::getline(lines, line);
  // A session of its own, away from our terminal and its signals; it is no
  // session leader, so it can never take a terminal again.
  EXPECT_NE(session, static_cast<long>(getsid(0)));
  EXPECT_NE(session, pid);
  EXPECT_NE(parent, static_cast<long>(getpid()));
  // Not our child: nothing of it can become our zombie.
  EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::vector<std::string> received;
  while (std::getline(lines, line))
    received.push_back(line);
  EXPECT_EQ(received, arguments);
  EXPECT_TRUE(WaitUntilProcessGone(static_cast<int>(pid), 10000));
}

// The program gets our environment and exactly its arguments, but none of
// our descriptors beyond stdio (not even one opened without close-on-exec)
// and no blocked signal, even when the starting thread blocks some.
TEST(DetachedProcess, TheProgramInheritsOnlyStdioOurEnvironmentAndNoBlockedSignal) {
  zarn_testing::TempFolder temp;
  const std::string record = temp.Path("inheritance.txt");
  ASSERT_EQ(setenv("ZARN_DETACHED_PROBE", "value with spaces=1", 1), 0);
  int leaky[2];
  ASSERT_EQ(pipe(leaky), 0);  // deliberately without O_CLOEXEC
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  const std::vector<std::string> arguments = {"a b", "", "--x=\"y\""};
  std::vector<std::string> argv =
      HelperArgv("record-inheritance", {record, "ZARN_DETACHED_PROBE"});
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const int started = StartDetachedProcess(argv);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  unsetenv("ZARN_DETACHED_PROBE");
  // The caller's own mask is back as it was.
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGUSR1));
  // Both ends stay open here: the program saw them, if at all, while we held them.
  ASSERT_EQ(started, 0);

  const std::string content = WaitForFileContent(record, 10000);
  close(leaky[0]);
  close(leaky[1]);
  std::istringstream lines(content);
  std::string fds, value, mask, line;
  std::getline(lines, fds);
  std::getline(lines, value);
  std::getline(lines, mask);
  // Stdio as we have it (a test runner may close our standard input).
  std::istringstream listed(fds);
  int fd = -1;
  while (listed >> fd)
    EXPECT_LE(fd, 2) << "inherited descriptors: " << fds;
  EXPECT_NE(fds, "");
  EXPECT_EQ(value, "value with spaces=1");
  EXPECT_EQ(mask, "0000000000000000");
  std::vector<std::string> received;
  while (std::getline(lines, line))
    received.push_back(line);
  EXPECT_EQ(received, arguments);
}

TEST(DetachedProcess, FailedStartsAnswerTheirErrorAndLeaveNoChild) {
  zarn_testing::TempFolder temp;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int expected;
  } const kCases[] = {
      {"empty argv", {}, EINVAL},
      {"empty program", {""}, EINVAL},
      {"missing program", {temp.Path("missing")}, ENOENT},
      {"not executable", {temp.WriteFile("plain.txt", "text")}, EACCES},
      // One argument beyond what exec takes (128 KiB a string).
      {"argument too long", {"/bin/true", std::string(200 * 1024, 'a')}, E2BIG},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(StartDetachedProcess(c.argv), c.expected) << c.name;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The starts run on our memory: nothing of them may be left in it. Under
// ThreadSanitizer a start through its clone() marked the whole process, when
// it had more than one thread, as a forked child, and its next thread start
// ended it.
TEST(DetachedProcess, TheCallerStartsThreadsAfterwardsAsBefore) {
  zarn_testing::TempFolder temp;
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  std::thread waiting([&wake] {
    char byte;
    while (read(wake[0], &byte, 1) < 0 && errno == EINTR) {
    }
  });
  int exit_fd = -1;
  EXPECT_EQ(StartWatchedDetachedProcess({"/bin/true"}, &exit_fd), 0);
  EXPECT_EQ(StartDetachedProcess({temp.Path("missing")}), ENOENT);
  bool ran = false;
  std::thread([&ran] { ran = true; }).join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(write(wake[1], "x", 1), 1);
  waiting.join();
  close(wake[0]);
  close(wake[1]);
  pollfd ended = {exit_fd, POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, 10000), 1);
  close(exit_fd);
}

TEST(DetachedProcess, OutputGoesToTheGivenFileAppended) {
  zarn_testing::TempFolder folder;
  std::string log = folder.WriteFile("tool.log", "earlier\n");
  ASSERT_EQ(StartDetachedProcess({"/bin/echo", "a b", "c"}, log), 0);
  // The program is no child of ours: wait for its output, bounded.
  std::string text;
  for (int i = 0; i < 500 && text != "earlier\na b c\n"; ++i) {
    usleep(10000);
    text = folder.ReadFile("tool.log");
  }
  EXPECT_EQ(text, "earlier\na b c\n");
  EXPECT_EQ(StartDetachedProcess({"/bin/echo"}, folder.Path("missing/tool.log")), ENOENT);
}

TEST(DetachedProcess, StartsInTheGivenWorkingFolder) {
  zarn_testing::TempFolder folder;
  const std::string work = folder.WriteFile("work dir/.keep", "");
  const std::string record = folder.Path("cwd.txt");
  ASSERT_EQ(StartDetachedProcess({"/bin/sh", "-c", "pwd -P > \"$0\"", record}, std::string(),
                                 folder.Path("work dir")),
            0);
  EXPECT_EQ(WaitForFileContent(record, 10000), folder.Path("work dir") + "\n");
  // A folder that cannot be entered stops the start before anything runs.
  const std::string never = folder.Path("never.txt");
  EXPECT_EQ(StartDetachedProcess({"/bin/sh", "-c", "touch \"$0\"", never}, std::string(),
                                 folder.Path("missing")),
            ENOENT);
  EXPECT_EQ(StartDetachedProcess({"/bin/sh", "-c", "touch \"$0\"", never}, std::string(), work),
            ENOTDIR);
  EXPECT_EQ(folder.ReadFile("never.txt"), "");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The exit descriptor turns readable only once the program has ended, though
// the program is no child of ours; a failed start gives none.
TEST(DetachedProcess, AWatchedStartTellsWhenTheProgramEnds) {
  zarn_testing::TempFolder folder;
  const std::string go = folder.Path("go");
  int exit_fd = -1;
  ASSERT_EQ(StartWatchedDetachedProcess(
                {"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done", go}, &exit_fd),
            0);
  ASSERT_GE(exit_fd, 0);
  pollfd watch = {exit_fd, POLLIN, 0};
  EXPECT_EQ(poll(&watch, 1, 0), 0);  // still waiting for |go|
  folder.WriteFile("go", "");
  EXPECT_EQ(poll(&watch, 1, 20000), 1);
  close(exit_fd);

  exit_fd = -1;
  EXPECT_EQ(StartWatchedDetachedProcess({folder.Path("missing")}, &exit_fd), ENOENT);
  EXPECT_EQ(exit_fd, -1);
  EXPECT_EQ(StartWatchedDetachedProcess({"/bin/true"}, nullptr), EINVAL);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace os
}  // namespace platform
