// The browser side run as a process of its own: this test binary started
// again with a role, so that the test can kill it or watch it end.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/process_control.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace vorla_extension {
namespace {

using testing_support::ExtensionChildFixture;

constexpr char kRoleVariable[] = "ZARN_HOST_HARNESS_ROLE";
constexpr char kOutputVariable[] = "ZARN_HOST_HARNESS_OUTPUT";

std::string OwnExecutable() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
}

// Starts this binary as the harness of |role|; its findings go to |output|.
// The harness ends by a kill or by the browser side's exit, never through its destructors, so
// its temporary folders are made inside `folder`, which this process removes.
int StartHarness(zarn_testing::ScopedChildProcess* harness, const std::string& role,
                 const zarn_testing::TempFolder& folder, const std::string& output) {
  platform::os::SpawnOptions options;
  options.argv = {OwnExecutable()};
  options.environment_additions = {
      {kRoleVariable, role}, {kOutputVariable, output}, {"TMPDIR", folder.path()}};
  return harness->Start(options);
}

std::string WaitForFile(const std::string& path, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    std::ifstream in(path);
    std::string text;
    if (in && std::getline(in, text) && !text.empty())
      return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::string();
}

// The harness itself, this binary started with a role instead of its tests:
// the browser side over real children. It never returns when its role goes
// as it should (it is killed, or the browser side ends the process); a return
// is a failure, with the reason on stderr.
int RunHarness(const std::string& role, const std::string& output) {
  ExtensionChildFixture::Options options;
  options.watch_period_ms = 100;
  // The browser really ends when its children fail once too often.
  options.process_exit_hook = role == "fail-four-times";
  ExtensionChildFixture f(options);
  f.Load(1, "echo", f.harness.browser1);
  if (f.harness.browser1->AnswersFor(1, 1).size() != 1u) {
    fprintf(stderr, "harness: the load of echo was not answered once\n");
    return 1;
  }
  if (role == "fail-four-times") {
    for (int failure = 1; failure <= 4; ++failure) {
      const pid_t child = f.EchoChild();
      {
        std::ofstream out(output, std::ios::app);
        out << child << "\n";
      }
      kill(child, SIGKILL);
      for (int waited = 0; waited < 15000 && f.EchoChild() == child; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The fourth failure ends this process before the wait is over.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    fprintf(stderr, "harness: the browser side did not end\n");
    return 1;
  }
  if (role == "wait-to-be-killed") {
    {
      std::ofstream out(output + ".tmp");
      out << f.EchoChild() << "\n";
    }
    rename((output + ".tmp").c_str(), output.c_str());
    // Killed by the test long before this ends.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    fprintf(stderr, "harness: not killed\n");
    return 1;
  }
  fprintf(stderr, "harness: unknown role %s\n", role.c_str());
  return 1;
}

TEST(HarnessProcess, KillingTheBrowserSideEndsEveryChild) {
  zarn_testing::TempFolder folder;
  zarn_testing::ScopedChildProcess harness;
  ASSERT_EQ(0, StartHarness(&harness, "wait-to-be-killed", folder, folder.Path("child")));
  const std::string child_text = WaitForFile(folder.Path("child"), 30000);
  ASSERT_FALSE(child_text.empty());
  const pid_t child = static_cast<pid_t>(std::stol(child_text));
  ASSERT_GT(child, 0);
  ASSERT_TRUE(platform::os::IsProcessAlive(child));

  kill(harness.pid(), SIGKILL);
  int exit_code = 0;
  ASSERT_EQ(0, harness.Wait(10000, &exit_code));
  bool ended = false;
  for (int waited = 0; waited < 10000 && !ended; waited += 20) {
    ended = !platform::os::IsProcessAlive(child);
    if (!ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended);
}

TEST(HarnessProcess, FourthFailureEndsTheBrowserSideWithAFailureCode) {
  zarn_testing::TempFolder folder;
  zarn_testing::ScopedChildProcess harness;
  ASSERT_EQ(0, StartHarness(&harness, "fail-four-times", folder, folder.Path("children")));
  int exit_code = 0;
  ASSERT_EQ(0, harness.Wait(90000, &exit_code));
  EXPECT_NE(0, exit_code);
  EXPECT_NE(1, exit_code) << "a failed harness test, not the browser's exit";
  // Every child it started is gone with it.
  std::ifstream in(folder.Path("children"));
  std::string line;
  int children = 0;
  while (std::getline(in, line)) {
    ++children;
    const pid_t child = static_cast<pid_t>(std::stol(line));
    bool ended = false;
    for (int waited = 0; waited < 10000 && !ended; waited += 20) {
      ended = !platform::os::IsProcessAlive(child);
      if (!ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended) << child;
  }
  EXPECT_EQ(4, children);
}

}  // namespace
}  // namespace vorla_extension

// The harness role, when this binary is started as one; else the tests.
int main(int argc, char** argv) {
  const char* role = getenv(vorla_extension::kRoleVariable);
  const char* output = getenv(vorla_extension::kOutputVariable);
  if (role && output)
    return vorla_extension::RunHarness(role, output);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
