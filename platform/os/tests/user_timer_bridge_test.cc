/*
 * Checks how scheduled tasks are turned into systemd user units. The first tests look at the pure
 * text functions for unit names, service files and timer files. The fixture then runs a task store
 * with the bridge enabled, a recorder standing in for systemctl, and compares commands, unit files
 * and log lines. The last test uses a real child process to check the time limit. Bridge settings
 * are global, so each test that enables the bridge resets them when done.
 */
#include "platform/os/user_timer_bridge.h"

#include <errno.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/task_store.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

TEST(UserTimerBridge, UnitNamesAreEscapedAsSystemdDoes) {
  // A slash becomes a dash, so a dash that was already in the name has to be escaped to stay
  // distinct. A dot is escaped only in first place. The limit is 255 bytes with the suffix: 247 +
  // 8 for ".service" just fits, 248 + 8 does not.
  struct Case {
    std::string task_name;
    bool valid;
    std::string base;
  } cases[] = {
      {"TaskName_1.0.0.1", true, "TaskName_1.0.0.1"},
      {"Zarn Update-Task", true, "Zarn\\x20Update\\x2dTask"},
      {".hidden", true, "\\x2ehidden"},
      {"a/b", true, "a-b"},
      {"\xe6\x9b\xb4", true, "\\xe6\\x9b\\xb4"},
      {"", false, ""},
      // Escaped, 4 characters each: 62 * 4 + ".service" is 256.
      {std::string(62, ' '), false, ""},
      {std::string(247, 'a'), true, std::string(247, 'a')},
      {std::string(248, 'a'), false, ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.task_name);
    // The preset value shows that a refused name leaves the output argument untouched.
    std::string base = "unchanged";
    EXPECT_EQ(item.valid, TimerUnitBaseName(item.task_name, &base));
    EXPECT_EQ(item.valid ? item.base : "unchanged", base);
  }
}

TEST(UserTimerBridge, ServiceRunsTheAbsoluteProgramWithQuotedArguments) {
  ScheduledTask task;
  task.name = "T_1";
  task.action_path = "/opt/zarn client/Prandel";
  // Covers the splitting and quoting rules together: a double space separates only once, quotes
  // keep "a b" as one word, and percent signs, dollar signs and backslashes are doubled so that
  // systemd passes them on literally.
  task.action_arguments = "--mode=silent  --action=silent \"a b\" 100% $HOME \\x";
  EXPECT_EQ(
      "[Unit]\nDescription=Scheduled task T_1\n\n[Service]\nType=oneshot\n"
      "ExecStart=\"/opt/zarn client/Prandel\" \"--mode=silent\" \"--action=silent\" \"a b\" "
      "\"100%%\" \"$$HOME\" \"\\\\x\"\n",
      TimerServiceUnitText(task));
  // A line break inside a word must come out as the two characters \n, because a raw one would end
  // the ExecStart line.
  EXPECT_EQ("\"say \\\"hi\\\"\\n\"", QuoteExecWord("say \"hi\"\n"));

  // A program that is empty or relative yields no unit text at all.
  for (const char* path : {"", "Prandel", "./Prandel"}) {
    SCOPED_TRACE(path);
    task.action_path = path;
    EXPECT_EQ("", TimerServiceUnitText(task));
  }
}

TEST(UserTimerBridge, TimerFiresAtTheStartTimeOfDayEveryIntervalDays) {
  // A daily task needs only a time of day. For a longer interval the first run is pinned to its
  // date and later ones follow by elapsed time, so 3 days gives OnUnitActiveSec=3d. An interval of
  // 0, a space instead of the T, month 13, hour 24 and an empty start each give no timer.
  struct Case {
    const char* start;
    int days;
    std::string schedule;  // empty: no timer
  } cases[] = {
      {"2026-12-15T00:15:00", 1, "OnCalendar=*-*-* 00:15:00\n"},
      {"2026-12-15T23:59:59", 3, "OnCalendar=2026-12-15 23:59:59\nOnUnitActiveSec=3d\n"},
      {"2026-12-15T00:15:00", 0, ""},
      {"2026-12-15 00:15:00", 1, ""},
      {"2026-13-15T00:15:00", 1, ""},
      {"2026-12-15T24:00:00", 1, ""},
      {"", 1, ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.start);
    ScheduledTask task;
    task.name = "T_1";
    task.start_boundary = item.start;
    task.days_interval = item.days;
    std::string expected;
    if (!item.schedule.empty()) {
      expected = "[Unit]\nDescription=Scheduled task T_1\n\n[Timer]\n" + item.schedule +
                 "Persistent=true\nUnit=T_1.service\n\n[Install]\nWantedBy=timers.target\n";
    }
    EXPECT_EQ(expected, TimerUnitText(task, "T_1.service"));
  }
}

// The store with the bridge on, its systemctl calls answered by the test.
class BridgedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserTimerBridgeSettings settings;
    settings.enabled = true;
    settings.systemctl_path = "/usr/bin/systemctl";
    settings.unit_folder = folder_.Path("systemd/user");
    // Both callbacks capture the fixture and take its mutex, which guards log_ and commands_.
    settings.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_ += line + "\n";
    };
    settings.runner = [this](const std::vector<std::string>& argv, int timeout_ms) {
      std::lock_guard<std::mutex> lock(mutex_);
      EXPECT_GT(timeout_ms, 0);
      std::string line;
      for (const std::string& word : argv)
        line += (line.empty() ? "" : " ") + word;
      commands_.push_back(line);
      // The words are the program, "--user" and then the verb, so argv[2] tells the calls apart.
      // Only the show-environment probe gets the adjustable answer; other commands succeed with 0.
      return argv.size() > 2 && argv[2] == "show-environment" ? manager_answer_ : 0;
    };
    SetUserTimerBridgeSettings(settings);
  }
  // Must drop the callbacks before the fixture is destroyed, since they hold a pointer to it.
  void TearDown() override { SetUserTimerBridgeSettings(UserTimerBridgeSettings()); }

  ScheduledTask Task(const std::string& name) {
    ScheduledTask task;
    task.name = name;
    task.start_boundary = "2026-12-15T00:15:00";
    task.days_interval = 1;
    task.action_path = "/opt/zarn/Prandel";
    task.action_arguments = "--mode=silent --action=silent";
    return task;
  }
  std::vector<std::string> TakeCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> commands;
    // Swapping empties the record, so each check sees only the commands issued since the previous
    // one.
    commands.swap(commands_);
    return commands;
  }

  // Has to be declared before store_, whose initializer asks it for a path; members are
  // initialized in declaration order.
  zarn_testing::TempFolder folder_;
  TaskStore store_{folder_.Path("tasks.json")};
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::string log_;
  int manager_answer_ = 0;
};

TEST_F(BridgedStoreTest, CreateWritesAndEnablesDeleteDisablesAndRemoves) {
  ScheduledTask task = Task("TaskName_1.0.0.1");
  // An end date cannot be expressed in the timer. The task is still bridged, and the log must
  // mention what was left out.
  task.end_boundary = "2030-01-01T00:00:00";
  ASSERT_EQ(0, store_.CreateOrUpdate(task));
  // The probe comes first. The reload precedes the enable, because systemd must have read the new
  // files before it can start the timer.
  EXPECT_EQ((std::vector<std::string>{
                "/usr/bin/systemctl --user show-environment",
                "/usr/bin/systemctl --user daemon-reload",
                "/usr/bin/systemctl --user enable --now TaskName_1.0.0.1.timer"}),
            TakeCommands());
  EXPECT_EQ(TimerServiceUnitText(task),
            folder_.ReadFile("systemd/user/TaskName_1.0.0.1.service"));
  EXPECT_EQ(TimerUnitText(task, "TaskName_1.0.0.1.service"),
            folder_.ReadFile("systemd/user/TaskName_1.0.0.1.timer"));
  EXPECT_NE(std::string::npos, log_.find("have no timer counterpart"));

  ASSERT_EQ(0, store_.Delete("\\", "TaskName_1.0.0.1"));
  // On deletion the order turns round: the timer is disabled while systemd still knows it, and the
  // reload follows so that it forgets the removed units.
  EXPECT_EQ((std::vector<std::string>{
                "/usr/bin/systemctl --user show-environment",
                "/usr/bin/systemctl --user disable --now TaskName_1.0.0.1.timer",
                "/usr/bin/systemctl --user daemon-reload"}),
            TakeCommands());
  EXPECT_EQ("", folder_.ReadFile("systemd/user/TaskName_1.0.0.1.service"));
  EXPECT_EQ("", folder_.ReadFile("systemd/user/TaskName_1.0.0.1.timer"));

  // A task the store does not hold deletes nothing, the timers included.
  EXPECT_EQ(ENOENT, store_.Delete("\\", "TaskName_1.0.0.1"));
  EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(BridgedStoreTest, WithoutAUserManagerOnlyTheStoreKeepsTheTask) {
  // A nonzero probe answer means that no user manager is there. The bridge stops after that single
  // command, yet the store call still succeeds.
  manager_answer_ = 1;
  ASSERT_EQ(0, store_.CreateOrUpdate(Task("TaskName_1.0.0.1")));
  EXPECT_EQ(std::vector<std::string>{"/usr/bin/systemctl --user show-environment"},
            TakeCommands());
  EXPECT_EQ(0, store_.Find("\\", "TaskName_1.0.0.1", nullptr));
  EXPECT_EQ("", folder_.ReadFile("systemd/user/TaskName_1.0.0.1.timer"));
  EXPECT_NE(std::string::npos, log_.find("no user manager answers"));
}

TEST_F(BridgedStoreTest, UnusableTasksAndPathsMakeNoTimerButStillStore) {
  ScheduledTask relative = Task("Relative_1");
  relative.action_path = "Prandel";
  // 300 characters plus the suffix exceed the 255-byte limit on unit names, so no base name can be
  // made.
  ScheduledTask unnamed_unit = Task(std::string(300, 'x'));
  for (const ScheduledTask& task : {relative, unnamed_unit}) {
    ASSERT_EQ(0, store_.CreateOrUpdate(task));
    EXPECT_EQ(0, store_.Find("\\", task.name, nullptr));
  }
  // Both tasks are turned down before the probe, so not even show-environment is run.
  EXPECT_TRUE(TakeCommands().empty());
  EXPECT_NE(std::string::npos, log_.find("makes no unit name"));
  EXPECT_NE(std::string::npos, log_.find("no absolute program"));

  UserTimerBridgeSettings searched;
  searched.enabled = true;
  // A bare program name would need a search through PATH. The bridge must not run it, and the
  // runner below would record "ran" if it did.
  searched.systemctl_path = "systemctl";
  searched.unit_folder = folder_.Path("systemd/user");
  searched.runner = [this](const std::vector<std::string>&, int) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back("ran");
    return 0;
  };
  SetUserTimerBridgeSettings(searched);
  ASSERT_EQ(0, store_.CreateOrUpdate(Task("Searched_1")));
  EXPECT_TRUE(TakeCommands().empty());
  EXPECT_EQ("", folder_.ReadFile("systemd/user/Searched_1.timer"));
}

TEST_F(BridgedStoreTest, SwitchedOffTheBridgeDoesNothing) {
  // Default settings leave the bridge off, so creating and deleting touch only the store and no
  // command is recorded.
  SetUserTimerBridgeSettings(UserTimerBridgeSettings());
  ASSERT_EQ(0, store_.CreateOrUpdate(Task("TaskName_1.0.0.1")));
  ASSERT_EQ(0, store_.Delete("\\", "TaskName_1.0.0.1"));
  EXPECT_TRUE(TakeCommands().empty());
}

// The real command runner: a program that does not end within the bound is
// ended, and counts as no answer.
TEST(UserTimerBridgeCommands, AManagerThatDoesNotAnswerInTimeCountsAsAbsent) {
  zarn_testing::TempFolder folder;
  // With exec the sleep takes over the shell's process, so ending that one process also ends the
  // sleep and leaves no child behind.
  std::string script = folder.WriteFile("systemctl", "#!/bin/sh\nexec sleep 30\n");
  ASSERT_EQ(0, chmod(script.c_str(), 0755));
  std::string log;
  UserTimerBridgeSettings settings;
  settings.enabled = true;
  settings.systemctl_path = script;
  settings.unit_folder = folder.Path("systemd/user");
  // The limit of 200 ms is far below the 30 seconds the script sleeps, so the probe is certain to
  // run out of time.
  settings.command_timeout_ms = 200;
  settings.log = [&log](const std::string& line) { log += line + "\n"; };
  SetUserTimerBridgeSettings(settings);
  ScheduledTask task;
  task.name = "Slow_1";
  task.start_boundary = "2026-12-15T00:15:00";
  task.days_interval = 1;
  task.action_path = "/bin/true";
  // Calls the bridge directly, without a store. No runner was set, so the command is really
  // executed.
  OnScheduledTaskCreated(task);
  // The log callback refers to a local string, so the settings must be reset before this test
  // returns.
  SetUserTimerBridgeSettings(UserTimerBridgeSettings());
  // A command that ran out of time is reported as -1, and like any failed probe it leaves no timer
  // file.
  EXPECT_NE(std::string::npos, log.find("show-environment answered -1"));
  EXPECT_EQ("", folder.ReadFile("systemd/user/Slow_1.timer"));
}

}  // namespace
}  // namespace os
}  // namespace platform
