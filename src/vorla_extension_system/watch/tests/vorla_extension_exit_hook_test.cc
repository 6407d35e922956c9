// The default end of the browser process after an unrecoverable extension
// failure, run in a real process of its own.
#include <sys/wait.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "platform/os/process_control.h"
#include "src/vorla_extension_system/watch/vorla_extension_exit_hook.h"

namespace vorla_extension {
namespace {

TEST(BrowserProcessExitHook, EndsTheProcessWithAFailureStatusNeverZero) {
  struct Case {
    int given;
    int expected;
  } const kCases[] = {{7, 7}, {0, kExtensionFailureExitCode}};
  for (const Case& c : kCases) {
    const pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
      CreateDefaultExitHook()->ExitBrowserProcess(c.given);
      _exit(99);  // never reached when the hook ends the process
    }
    int exit_code = -1;
    ASSERT_EQ(0, platform::os::WaitForProcessExit(pid, 10000, &exit_code)) << c.given;
    EXPECT_EQ(c.expected, exit_code) << c.given;
  }
}

}  // namespace
}  // namespace vorla_extension
