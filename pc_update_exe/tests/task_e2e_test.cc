// The real Prandel registers and deletes its daily task in a temporary
// configuration folder.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "platform/os/task_store.h"

namespace prandel_test {
namespace {

// Drives Prandel through its command-line arguments and judges each run by its exit code and by
// what it leaves in the task store, the log and the reported records. Within one test the runs
// share a temporary tree, so a later run meets the tasks an earlier one stored, and the order of
// runs is part of each check. Changes to the settings held in memory go through WritePrandelJson
// or WriteAppJson before the run that should see them.
class TaskEndToEndTest : public PrandelInstallFixture {
 protected:
  // Builds a new store object on each call, so no check leans on one made before the run that
  // changed the file.
  platform::os::TaskStore Store() {
    return platform::os::TaskStore(temp_.Path("config/zarnclient/tasks.json"));
  }
  // The code must match exactly while the description needs only to contain the text, and one
  // record has to satisfy both.
  bool FindRecord(const std::string& code, const std::string& desc) {
    for (const Json::Value& record : Records()) {
      // The record is const, so a missing key yields jsoncpp's null value instead of being
      // inserted; its text is empty and matches no description sought here.
      const Json::Value& content = record["lc"]["event_content"];
      if (Code(record) == code && content["desc"].asString().find(desc) != std::string::npos)
        return true;
    }
    return false;
  }
};

TEST_F(TaskEndToEndTest, InstallTwiceKeepsTheFirstTaskAndUninstallRemovesIt) {
  EXPECT_EQ(0, RunPrandel({"--action=installtask", "--report=false"}));
  platform::os::ScheduledTask first;
  // An empty task version names the task by the installed client version.
  ASSERT_EQ(0, Store().Find("\\", "TaskName_1.0.0.1", &first));
  EXPECT_EQ(program_ + "/Prandel", first.action_path);
  EXPECT_EQ("--mode=silent --action=silent", first.action_arguments);
  EXPECT_EQ(1, first.days_interval);
  // The clock is not fixed here, so only the shape is checked: a date, a T and a time without
  // zone, as in 2026-12-14T23:45:00, make 19 characters.
  EXPECT_EQ(19u, first.start_boundary.size());

  EXPECT_EQ(0, RunPrandel({"--action=installtask", "--report=false"}));
  EXPECT_NE(std::string::npos, Log("Prandel_task.log").find("install task,task found"));
  // The start-up loads the windows' texts from the program folder.
  EXPECT_NE(std::string::npos, Log("Prandel_task.log").find("ui file path=" + program_ + "/UI.json"));
  platform::os::ScheduledTask again;
  ASSERT_EQ(0, Store().Find("\\", "TaskName_1.0.0.1", &again));
  // Boundaries count whole seconds, so two quick runs may compute equal ones; the "task found" log
  // line is the firmer sign that the second run kept the stored task.
  EXPECT_EQ(first.start_boundary, again.start_boundary);
  // Reports are off: the sink saw nothing.
  EXPECT_TRUE(Records().empty());

  EXPECT_EQ(0, RunPrandel({"--action=installtask", "--version=2.0.0.0", "--report=false"}));
  EXPECT_EQ(0, Store().Find("\\", "TaskName_2.0.0.0", nullptr));
  EXPECT_EQ(0, RunPrandel({"--action=uninstalltask", "--version=2.0.0.0", "--report=false"}));
  EXPECT_EQ(ENOENT, Store().Find("\\", "TaskName_2.0.0.0", nullptr));
  EXPECT_EQ(0, Store().Find("\\", "TaskName_1.0.0.1", nullptr));
}

TEST_F(TaskEndToEndTest, UninstallOfAMissingTaskRecordsTheSystemCall) {
  // Reporting stays on here, unlike in the test above, because the checks read the records this
  // run sends.
  RunPrandel({"--action=uninstalltask", "--version=3.0.0.0"});
  EXPECT_TRUE(FindRecord("sys_call_f",
                         "runner::TaskSchedulerRunner::UnInstallTask DeleteTask failed, "
                         "task_name = TaskName_3.0.0.0 -2147024894 2"));
  std::vector<Json::Value> records = Records();
  // Calling back() on an empty vector is undefined, so the test must stop here when nothing was
  // recorded.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ("exit_app", Event(records.back()));
  EXPECT_EQ("fail", Status(records.back()));
  EXPECT_NE(std::string::npos,
            records.back()["lc"]["event_content"]["desc"].asString().find("-2147024894"));
}

TEST_F(TaskEndToEndTest, RefusedTriggerValueFailsTheInstall) {
  prandel_json_["TaskDaysInterval"] = 0;
  WritePrandelJson();
  RunPrandel({"--action=installtask"});
  EXPECT_TRUE(FindRecord("sys_call_f",
                         "runner::TaskSchedulerRunner::InstallTask put_DaysInterval failed: "
                         "-2147024809 22"));
  // The refusal comes before anything is stored, so no half-configured task is left under the
  // default name.
  EXPECT_EQ(ENOENT, Store().Find("\\", "TaskName_1.0.0.1", nullptr));
}

TEST_F(TaskEndToEndTest, MissingOrInvalidSettingsFileEndsTheRun) {
  struct Case {
    const char* content;  // null: no file
    const char* code;
  } cases[] = {{nullptr, "no_file_dir"}, {"{not json", "illeg_json"}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.code);
    std::string path = program_ + "/Prandel.json";
    // Removes the file left by the setup or by the previous case; the case with null content then
    // runs without one.
    unlink(path.c_str());
    // WriteFile takes a path relative to the temporary folder, so the folder's own prefix is cut
    // from the absolute path.
    if (item.content)
      temp_.WriteFile(path.substr(temp_.Path("").size()), item.content);
    EXPECT_EQ(255, RunPrandel({"--action=installtask"}));
  }
  EXPECT_EQ(ENOENT, Store().Find("\\", "TaskName_1.0.0.1", nullptr));
}

// The stored task reaches systemd through the recording stand-in in place of
// systemctl: units beside the configuration folder, enabled, then disabled and
// removed; without a user manager the task is only stored.
TEST_F(TaskEndToEndTest, UserTimerFollowsTheStoredTask) {
  const std::string systemctl = temp_.Path("bin/systemctl");
  const std::string records = temp_.Path("systemctl_runs");
  ASSERT_TRUE(WriteRecordingStandIn(systemctl, records));
  app_json_["updater_systemctl_path"] = systemctl;
  WriteAppJson();
  const std::string units = "config/systemd/user/";
  // Waits up to ten seconds for the given number of runs and returns their arguments without the
  // program name, one line per run. The count is cumulative, since the record file is not emptied
  // between runs. Sorting makes the comparison independent of the order in which the runs were
  // recorded.
  auto commands = [&records](size_t count) {
    std::vector<std::string> lines;
    for (const RecordedRun& run : WaitForRecordedRuns(records, count, std::chrono::seconds(10))) {
      std::string line;
      for (size_t i = 1; i < run.argv.size(); ++i)
        line += (i > 1 ? " " : "") + run.argv[i];
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };

  EXPECT_EQ(0, RunPrandel({"--action=installtask", "--report=false"}));
  EXPECT_EQ(commands(3), (std::vector<std::string>{"--user daemon-reload",
                                                   "--user enable --now TaskName_1.0.0.1.timer",
                                                   "--user show-environment"}));
  EXPECT_NE(std::string::npos,
            temp_.ReadFile(units + "TaskName_1.0.0.1.service")
                .find("ExecStart=\"" + program_ + "/Prandel\" \"--mode=silent\" \"--action=silent\"\n"));
  EXPECT_NE(std::string::npos,
            temp_.ReadFile(units + "TaskName_1.0.0.1.timer").find("Persistent=true\n"));

  EXPECT_EQ(0, RunPrandel({"--action=uninstalltask", "--report=false"}));
  // Three runs come from the install and three more from the uninstall.
  std::vector<std::string> all = commands(6);
  EXPECT_EQ(all.size(), 6u);
  EXPECT_NE(all.end(), std::find(all.begin(), all.end(), "--user disable --now TaskName_1.0.0.1.timer"));
  EXPECT_EQ("", temp_.ReadFile(units + "TaskName_1.0.0.1.service"));
  EXPECT_EQ("", temp_.ReadFile(units + "TaskName_1.0.0.1.timer"));

  // A user manager that does not answer: the task is stored, no unit written.
  ASSERT_TRUE(WriteRecordingStandIn(systemctl, temp_.Path("absent_runs"), 1));
  EXPECT_EQ(0, RunPrandel({"--action=installtask", "--report=false"}));
  EXPECT_EQ(0, Store().Find("\\", "TaskName_1.0.0.1", nullptr));
  // A separate record file starts the count afresh. One run means the install gave up after the
  // first unanswered call, with no reload or enable following, yet it still exited with 0.
  EXPECT_EQ(1u, ReadRecordedRuns(temp_.Path("absent_runs")).size());
  EXPECT_EQ("", temp_.ReadFile(units + "TaskName_1.0.0.1.timer"));
  EXPECT_NE(std::string::npos, Log("Prandel_task.log").find("no user manager answers"));
}

}  // namespace
}  // namespace prandel_test
