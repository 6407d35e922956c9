// The extension child's command line, and finding a child again by its name.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/os/process_control.h"
#include "src/vorla_extension_system/host/vorla_extension_child_process_launcher.h"
#include "testing/support/child_process_runner.h"

namespace vorla_extension {
namespace {

using Launcher = VorlaExtensionChildProcessLauncher;

// Whole vectors are compared, so the order counts as well: program, the launcher's own switches,
// then the browser's arguments unchanged at the end.
TEST(VorlaExtensionChildProcessLauncher, ArgumentVectorTable) {
  struct Case {
    const char* name;
    bool recover;
    std::string tn;
    std::string log_file;
    std::vector<std::string> browser_arguments;
  } const kCases[] = {
      {"first launch", false, "edu", "/tmp/logs/1_zarn_client.log", {}},
      {"recovery", true, "edu", "/tmp/logs/1_zarn_client.log", {"--debug-vorla-extension"}},
      {"blanks stay inside their values", false, "my edition",
       "/home/a user/log dir/1_zarn_client.log", {"--lang=zh CN", "plain"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Launcher::ChildSwitches switches;
    switches.process_name = "vorla_media";
    switches.tn = c.tn;
    // The cast comes before the shift because a 32-bit int cannot be shifted by 32. 4242 *
    // 4294967296 + 4243 = 18219251273875, the decimal number expected in the switch below.
    switches.message_queue_id = (int64_t{4242} << 32) + 4243;
    switches.channel_id = 7;
    switches.trace_id = "trace-1";
    switches.recover = c.recover;
    switches.log_file = c.log_file;
    // Each element is one argument and passes through no shell, so blanks need no quoting: "my
    // edition" stays within its single element.
    std::vector<std::string> expected = {
        "/opt/zarn/zarnclient",
        "--type=vorla_media",
        "--vorla-extension-process-tn=" + c.tn,
        "--vorla-ipc-mq-id=18219251273875",
        "--vorla-ipc-channel-id=7",
        "--vorla-trace-id=trace-1",
        std::string("--vorla-recover=") + (c.recover ? "true" : "false"),
        "--vorla-log-file=" + c.log_file,
        "--vorla-extension-process-name=vorla_media",
    };
    expected.insert(expected.end(), c.browser_arguments.begin(), c.browser_arguments.end());
    EXPECT_EQ(expected,
              Launcher::BuildChildArguments("/opt/zarn/zarnclient", switches, c.browser_arguments));
  }
}

// The setting is shared by the whole process, so the test ends by clearing it; an empty path
// brings back this program's own.
TEST(VorlaExtensionChildProcessLauncher, ChildExecutableIsOwnUnlessTheSettingNamesAnother) {
  char own[PATH_MAX];
  ASSERT_TRUE(realpath("/proc/self/exe", own));
  EXPECT_EQ(own, Launcher::ChildExecutable());
  // Deliberately roundabout: the answer has to be the resolved path, with ".." and symbolic links
  // gone.
  Launcher::SetChildExecutable("/bin/../bin/sh");
  char sh[PATH_MAX];
  ASSERT_TRUE(realpath("/bin/sh", sh));
  EXPECT_EQ(sh, Launcher::ChildExecutable());
  Launcher::SetChildExecutable("");
  EXPECT_EQ(own, Launcher::ChildExecutable());
  // A program that cannot be started gives no child.
  EXPECT_EQ(0, Launcher::DoLaunchChildProcess({"/nonexistent/zarnclient", "--type=vorla_x"}));
}

std::string Resolved(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? resolved : "";
}

TEST(VorlaExtensionChildProcessLauncher, KillMatchesWholeTokenAndTheChildExecutableOnly) {
  // Resolved because a running process is known by the file behind the link, not by the link it
  // was started through.
  const std::string bash = Resolved("/bin/bash");
  const std::string foreign = Resolved("/bin/sh");
  ASSERT_FALSE(bash.empty());
  if (foreign == bash)
    GTEST_SKIP() << "/bin/sh is bash here";
  // "sleep; true" keeps the shell itself running instead of exec'ing sleep.
  // The sleep outlives a killed shell; with its output away from ours it does
  // not hold the test's output open, so the runner is not kept waiting on it.
  auto start = [](zarn_testing::ScopedChildProcess* child, const std::string& shell,
                  const std::string& name) {
    // After "-c" and the script, a shell takes the next words as $0 and $1. The name switch is
    // thus ignored by the script but stands on the command line, where the launcher looks for it.
    platform::os::SpawnOptions options;
    options.argv = {shell, "-c", "sleep 60 </dev/null >/dev/null 2>&1; true", "child",
                    "--vorla-extension-process-name=" + name};
    ASSERT_EQ(0, child->Start(options));
  };
  zarn_testing::ScopedChildProcess media, media2, other_executable;
  start(&media, bash, "vorla_media");
  start(&media2, bash, "vorla_media2");
  start(&other_executable, foreign, "vorla_media");

  // The order of the rows matters. The first two must leave all three shells running, the third
  // ends "vorla_media", and the fourth repeats it to show that nothing is left to match, although
  // "vorla_media2" begins with the same text.
  struct Case {
    const char* name;
    std::string executable;
    std::string token;
    bool ends;
  } const kCases[] = {
      {"part of a longer name", bash, "--vorla-extension-process-name=vorla_medi", false},
      {"empty token", bash, "", false},
      {"the name", bash, "--vorla-extension-process-name=vorla_media", true},
      {"already ended", bash, "--vorla-extension-process-name=vorla_media", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ends, Launcher::TerminateProcess(c.executable, c.token));
  }
  EXPECT_TRUE(platform::os::IsProcessAlive(media2.pid()));
  // This one carries exactly the token that was killed; only its executable differs.
  EXPECT_TRUE(platform::os::IsProcessAlive(other_executable.pid()));
  int exit_code = 0;
  // Reaped by the kill: it is no child of ours any more.
  EXPECT_EQ(ECHILD, platform::os::WaitForProcessExit(media.pid(), 0, &exit_code));
}

}  // namespace
}  // namespace vorla_extension
