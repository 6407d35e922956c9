/*
 * Checks the runner's small helpers on fixed inputs: version comparison, the notice's JSON text,
 * removal of scheduled tasks and reading of the launcher's config. The tests share no fixture;
 * those that need files make their own temporary folder. The timer bridge settings and the updater
 * log are set through free functions and outlive a call, so the tests that set them also reset or
 * shut them down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc_update_exe/runner/check_runner.h"
#include "pc_update_exe/runner/main_runner.h"
#include "pc_update_exe/runner/scheduled_task_utils.h"
#include "pc_update_exe/runner/update_notice.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/os/task_store.h"
#include "platform/os/user_timer_bridge.h"
#include "testing/support/temp_folder.h"

namespace {

TEST(CompareVersion, Table) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"1.2.3", "1.2.4.0", 0},     {"1.10.0.0", "1.9.0.0", 1}, {"1.9.0.0", "1.10.0.0", -1},
      {"2.0.1.5", "2.0.1.5", 0},   {"2.0.1.5", "2.0.1.6", -1}, {"", "1.0.0.0", 0},
      {"1.0.0.1x", "1.0.0.1", 0},  {"1.0.0.0.0", "2.0.0.0", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareVersion(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(UpdateNotice, PrettyFormByteForByte) {
  std::string text = WritePrettyTextObject({{"need_update", "true"},
                                            {"targetVersion", "2.0.1.5"},
                                            {"content", "a/b \"q\" \\ \n\t\x01\xE4\xB8\xAD"}});
  EXPECT_EQ(text,
            "{\n"
            "    \"need_update\": \"true\",\n"
            "    \"targetVersion\": \"2.0.1.5\",\n"
            "    \"content\": \"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001\xE4\xB8\xAD\"\n"
            "}\n");
}

TEST(UpdateRequest, KernelVersionHasThreeNumbers) {
  std::string kernel = runner::KernelVersionText();
  EXPECT_EQ(std::count(kernel.begin(), kernel.end(), '.'), 2) << kernel;
}

TEST(ScheduledTasks, RemovalByContainedName) {
  zarn_testing::TempFolder folder;
  platform::os::TaskStore store(folder.Path("tasks.json"));
  for (const char* name : {"TaskName_1.0.0.1", "OldTaskName", "Other"}) {
    platform::os::ScheduledTask task;
    task.name = name;
    ASSERT_EQ(store.CreateOrUpdate(task), 0);
  }
  // An empty text would match every task: nothing is removed.
  EXPECT_NE(qeb_update::scheduled_task_utils::UninstallScheduledTasksV2("", &store), 0);
  std::vector<platform::os::ScheduledTask> tasks;
  ASSERT_EQ(store.Enumerate("\\", &tasks), 0);
  EXPECT_EQ(tasks.size(), 3u);
  // The removal takes the user timers of the tasks it deletes with them.
  std::vector<std::string> timer_commands;
  platform::os::UserTimerBridgeSettings bridge;
  bridge.enabled = true;
  bridge.unit_folder = folder.Path("systemd/user");
  // Records the last argument of each command instead of running it, and reports success.
  bridge.runner = [&timer_commands](const std::vector<std::string>& argv, int) {
    timer_commands.push_back(argv.back());
    return 0;
  };
  platform::os::SetUserTimerBridgeSettings(bridge);
  folder.WriteFile("systemd/user/OldTaskName.timer", "[Timer]\n");
  EXPECT_EQ(qeb_update::scheduled_task_utils::UninstallScheduledTasksV2("TaskName", &store), 0);
  // The runner holds a reference to the local timer_commands, so the settings must be replaced
  // before this test returns.
  platform::os::SetUserTimerBridgeSettings(platform::os::UserTimerBridgeSettings());
  // The vector still holds the first listing's three tasks; a size of 1 also shows that Enumerate
  // replaces its contents.
  ASSERT_EQ(store.Enumerate("\\", &tasks), 0);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, "Other");
  // Sorted so that the order of the commands does not matter: three for each of the two deleted
  // tasks, six in all.
  std::sort(timer_commands.begin(), timer_commands.end());
  EXPECT_EQ(timer_commands, (std::vector<std::string>{"OldTaskName.timer", "TaskName_1.0.0.1.timer",
                                                      "daemon-reload", "daemon-reload",
                                                      "show-environment", "show-environment"}));
  EXPECT_EQ(folder.ReadFile("systemd/user/OldTaskName.timer"), "");
}

// A damaged tasks.json (nested past the JSON parser's limit here) is moved aside, and the log
// says where it went.
TEST(ScheduledTasks, DamagedTaskFileIsMovedAsideAndLogged) {
  zarn_testing::TempFolder folder;
  ASSERT_TRUE(InitUpdaterLog(folder.Path("log"), "updater.log", "info"));
  folder.WriteFile("tasks.json", std::string(2000, '['));
  platform::os::TaskStore store(folder.Path("tasks.json"));
  // A damaged file does not fail the removal.
  EXPECT_EQ(qeb_update::scheduled_task_utils::UninstallScheduledTasksV2("TaskName", &store), 0);
  ASSERT_FALSE(store.damaged_copy().empty());
  // ReadFile takes names relative to the folder, so its path and the slash are cut off.
  EXPECT_EQ(folder.ReadFile(store.damaged_copy().substr(folder.path().size() + 1)),
            std::string(2000, '['));
  ShutdownUpdaterLog();
  const std::string log = folder.ReadFile("log/updater.log");
  EXPECT_NE(log.find("tasks.json was damaged and is kept as " + store.damaged_copy()),
            std::string::npos)
      << log;
}

TEST(LauncherConfig, VersionAndFolderNames) {
  zarn_testing::TempFolder folder;
  // The earlier ver under [other] must be passed over, and the CRLF line ends must not stay in the
  // value.
  std::string ini = folder.WriteFile("config.ini", "[other]\nver=9.9.9.9\n[version]\r\nname=x\r\nver=1.2.0.3\r\n");
  EXPECT_EQ(runner::ReadLauncherConfigVersion(ini), "1.2.0.3");
  EXPECT_EQ(runner::ReadLauncherConfigVersion(folder.Path("none")), "");
  EXPECT_TRUE(runner::IsDottedQuadName("1.0.0.10"));
  EXPECT_FALSE(runner::IsDottedQuadName("x1.0.0.10"));
  EXPECT_FALSE(runner::IsDottedQuadName("1.0.0"));
}

}  // namespace
