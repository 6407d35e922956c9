// The daily task's registration against a real store file, in process.
#include <stdlib.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/task_scheduler_runner.h"
#include "pc_update_exe/runner/task_trigger.h"
#include "pc_update_exe/util/updater_clock.h"
#include "platform/os/task_store.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace {

// Local time is the one of TZ; UTC keeps the expected texts fixed.
class UtcZone {
 public:
  // Saves the current zone before replacing it, so that the destructor can put it back for the
  // tests that follow.
  UtcZone() {
    const char* old = getenv("TZ");
    // An unset TZ and an empty one mean different things to the C library, so whether it was set
    // is kept apart from its text.
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    // The old value has been copied by now; the pointer from getenv may become invalid once setenv
    // changes the variable.
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed variable; some local time functions need not reread
    // TZ themselves.
    tzset();
  }
  ~UtcZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// 2026-12-14 23:45:00 UTC.
constexpr int64_t kLateEvening = 1797291900000;

TEST(TaskTriggerTest, StartBoundaryRollsOverToTheNextDay) {
  UtcZone zone;
  // The second argument is a delay in minutes: 0 keeps 23:45, while 30 passes midnight and moves
  // the date to the 15th.
  EXPECT_EQ("2026-12-14T23:45:00", runner::StartBoundaryText(kLateEvening, 0));
  EXPECT_EQ("2026-12-15T00:15:00", runner::StartBoundaryText(kLateEvening, 30));
}

// Tables of accepted and refused texts. A date-time may carry a fraction, a Z or a full offset
// such as +08:00, but not +8; 29 February passes in 2028, a leap year, and fails in 2030. A
// duration needs at least one number with its unit, days before the T and hours after it: P1DT2H
// is 86400 + 7200 = 93600 seconds, while P1DT, PT1D and P1H are refused.
TEST(TaskTriggerTest, DateTimesAndDurations) {
  struct DateCase {
    const char* text;
    bool valid;
  } dates[] = {
      {"2030-01-31T23:59:59", true},  {"2030-01-31T23:59:59Z", true},
      {"2030-01-31T23:59:59.5+08:00", true}, {"2028-02-29T00:00:00", true},
      {"2030-02-29T00:00:00", false}, {"2030-13-01T00:00:00", false},
      {"2030-01-01 00:00:00", false}, {"2030-01-01T24:00:00", false},
      {"2030-01-01", false},          {"abc", false},
      {"2030-01-01T00:00:00+8", false},
  };
  for (const DateCase& item : dates)
    EXPECT_EQ(item.valid, runner::IsIsoDateTime(item.text)) << item.text;

  struct DurationCase {
    const char* text;
    bool valid;
    int64_t seconds;
  } durations[] = {
      {"PT1M", true, 60},       {"P1D", true, 86400},       {"P1DT2H", true, 93600},
      {"PT1H30M", true, 5400},  {"P1W", true, 604800},      {"P", false, 0},
      {"PT", false, 0},         {"P1DT", false, 0},         {"1D", false, 0},
      {"PT1D", false, 0},       {"P1H", false, 0},          {"PTM", false, 0},
  };
  for (const DurationCase& item : durations) {
    // No row expects -1, so a parser that reports success without writing a result is caught.
    int64_t seconds = -1;
    EXPECT_EQ(item.valid, runner::ParseIsoDuration(item.text, &seconds)) << item.text;
    if (item.valid) {
      EXPECT_EQ(item.seconds, seconds) << item.text;
    }
  }
  // Both ends of the range are inclusive: 60 seconds and 31 days, which is 2678400 seconds, pass,
  // and one second beyond either end fails.
  EXPECT_FALSE(runner::IsRepetitionIntervalInRange(59));
  EXPECT_TRUE(runner::IsRepetitionIntervalInRange(60));
  EXPECT_TRUE(runner::IsRepetitionIntervalInRange(31 * 86400));
  EXPECT_FALSE(runner::IsRepetitionIntervalInRange(31 * 86400 + 1));
}

class TaskSchedulerRunnerTest : public ::testing::Test {
 protected:
  // The application object is a shared instance, so every field set here is written anew for each
  // test. Clearing the task version makes the task name fall back to the current version, as in
  // Zt_1.0.0.1.
  void SetUp() override {
    application_ = app::MainApplication::GetInstance();
    application_->program_folder_ = temp_.Path("1.0.0.1");
    application_->current_version_ = "1.0.0.1";
    application_->task_version_.clear();
    application_->action_ = "installtask";
    SetUpdaterClockForTesting(&clock_);
  }
  // The clock is a member of the fixture and dies with it, so the global hook must let go of it
  // first.
  void TearDown() override { SetUpdaterClockForTesting(nullptr); }

  // A runner with these Prandel.json task settings and the test's store.
  void Prepare(runner::TaskSchedulerRunner* runner, const std::string& json) {
    temp_.WriteFile("Prandel.json", json);
    // A fatal assertion in a helper leaves only the helper: the test would go on with a runner
    // whose store path is not set.
    ASSERT_TRUE(runner->ParseZarnUpdateJsonFile(temp_.Path("Prandel.json")));
    runner->set_store_path(store_path());
  }
  std::string store_path() { return temp_.Path("config/tasks.json"); }
  std::string Record() { return RunDataReporter::GetInstance()->CurrentRecordText(); }

  // As a member, the zone is in force before SetUp runs and is restored only after TearDown.
  UtcZone zone_;
  testing::TempFolder temp_;
  // Starts 15 minutes before midnight, so a 30-minute delay must change the date as well as the
  // time.
  testing::FakeClock clock_{kLateEvening};
  app::MainApplication* application_ = nullptr;
};

TEST_F(TaskSchedulerRunnerTest, RegistersOnceWithTheFirstStartBoundary) {
  runner::TaskSchedulerRunner first;
  Prepare(&first, R"({"TaskName":"Zt","TaskTriggerAfterInstall":30,"TaskDaysInterval":3,
                      "TaskEndDate":"2036-01-01T00:00:00","TaskDuring":"P1D",
                      "TaskRepetition":"PT2H"})");
  // The boundary is already worked out when the settings are parsed, before the task is
  // registered: 23:45 plus 30 minutes.
  EXPECT_EQ("2026-12-15T00:15:00", first.start_boundary());
  ASSERT_EQ(0, first.InstallTask());

  platform::os::TaskStore store(store_path());
  platform::os::ScheduledTask task;
  ASSERT_EQ(0, store.Find("\\", "Zt_1.0.0.1", &task));
  EXPECT_EQ("2026-12-15T00:15:00", task.start_boundary);
  EXPECT_EQ("2036-01-01T00:00:00", task.end_boundary);
  EXPECT_EQ(3, task.days_interval);
  EXPECT_EQ("P1D", task.repetition_duration);
  EXPECT_EQ("PT2H", task.repetition_interval);
  EXPECT_FALSE(task.stop_if_going_on_batteries);
  EXPECT_FALSE(task.disallow_start_if_on_batteries);
  EXPECT_EQ(temp_.Path("1.0.0.1") + "/Prandel", task.action_path);
  EXPECT_EQ("--mode=silent --action=silent", task.action_arguments);

  // A later registration of the same name leaves the task as it was.
  clock_.Advance(3600000);
  // The clock now stands at 00:45, so this runner's own boundary would be 01:15. Finding 00:15 in
  // the store afterwards shows that the second install returned 0 without overwriting the task.
  runner::TaskSchedulerRunner second;
  Prepare(&second, R"({"TaskName":"Zt","TaskTriggerAfterInstall":30,"TaskDaysInterval":3})");
  EXPECT_TRUE(second.FindTask("Zt_1.0.0.1"));
  EXPECT_EQ(0, second.InstallTask());
  ASSERT_EQ(0, store.Find("\\", "Zt_1.0.0.1", &task));
  EXPECT_EQ("2026-12-15T00:15:00", task.start_boundary);
  EXPECT_EQ(3, task.days_interval);

  // The task version names the task when it is given.
  runner::TaskSchedulerRunner versioned;
  Prepare(&versioned, R"({"TaskName":"Zt","TaskDaysInterval":1})");
  versioned.set_task_version("2.0.0.0");
  EXPECT_EQ(0, versioned.InstallTask());
  EXPECT_EQ(0, store.Find("\\", "Zt_2.0.0.0", nullptr));
  EXPECT_EQ(0, versioned.UnInstallTask());
  EXPECT_EQ(ENOENT, store.Find("\\", "Zt_2.0.0.0", nullptr));
  EXPECT_EQ(0, store.Find("\\", "Zt_1.0.0.1", nullptr));
}

// Each case spoils one setting and keeps the days interval valid unless that is the one under
// test, so the failure is reported by the intended step. The intervals PT30S and P32D are
// well-formed durations that fall outside the range of 60 seconds to 31 days; "often" is not a
// duration at all.
TEST_F(TaskSchedulerRunnerTest, RefusedTriggerValuesFailAtTheirStep) {
  struct Case {
    // A fragment of a JSON object, completed below to a text such as
    // {"TaskName":"Zt","TaskDaysInterval":0}.
    const char* settings;
    const char* step;
  } cases[] = {
      {R"("TaskDaysInterval":0)", " put_DaysInterval failed: "},
      {R"("TaskDaysInterval":32768)", " put_DaysInterval failed: "},
      {R"("TaskDaysInterval":1,"TaskEndDate":"2036-01-01")", " put_EndBoundary failed: "},
      {R"("TaskDaysInterval":1,"TaskDuring":"1 day")", " put_Duration failed: "},
      {R"("TaskDaysInterval":1,"TaskRepetition":"PT30S")", " put_Interval failed: "},
      {R"("TaskDaysInterval":1,"TaskRepetition":"P32D")", " put_Interval failed: "},
      {R"("TaskDaysInterval":1,"TaskRepetition":"often")", " put_Interval failed: "},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.settings);
    runner::TaskSchedulerRunner runner;
    Prepare(&runner, std::string(R"({"TaskName":"Zt",)") + item.settings + "}");
    // The local variable shares its name with the namespace, but lookup before :: ignores
    // variables, so this still reaches the namespace's constant.
    EXPECT_EQ(runner::kInvalidArgResult, runner.InstallTask());
    std::string text = std::string("runner::TaskSchedulerRunner::InstallTask") + item.step +
                       "-2147024809 22";
    EXPECT_NE(std::string::npos, Record().find(text)) << Record();
    EXPECT_NE(std::string::npos, Record().find("sys_call_f")) << Record();
    // All cases use the same task name and store, so a task wrongly stored by one case would also
    // show up in the later ones.
    EXPECT_EQ(ENOENT, platform::os::TaskStore(store_path()).Find("\\", "Zt_1.0.0.1", nullptr));
  }
}

TEST_F(TaskSchedulerRunnerTest, DeletingAMissingTaskAnswersFileNotFound) {
  runner::TaskSchedulerRunner runner;
  Prepare(&runner, R"({"TaskName":"Zt","TaskDaysInterval":1})");
  // The value is 0x80070002 as a signed 32-bit number, the Windows result code for a file not
  // found; the record below carries it together with the plain error number 2.
  EXPECT_EQ(-2147024894, runner.UnInstallTask());
  EXPECT_NE(std::string::npos,
            Record().find("runner::TaskSchedulerRunner::UnInstallTask DeleteTask failed, "
                          "task_name = Zt_1.0.0.1 -2147024894 2"))
      << Record();
}

// The array [1,2] is valid JSON but not an object, and it is refused with the same message as text
// that does not parse.
TEST_F(TaskSchedulerRunnerTest, UnreadableSettingsFileIsRefused) {
  struct Case {
    const char* content;  // null: no file
    const char* text;
  } cases[] = {
      {nullptr, "ParseZarnUpdateJsonFile zarn config not exists! config path = "},
      {"not json", "ParseZarnUpdateJsonFile parse zarn config error! error code= 0"},
      {"[1,2]", "ParseZarnUpdateJsonFile parse zarn config error! error code= 0"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.text);
    std::string path = temp_.Path("settings.json");
    unlink(path.c_str());
    if (item.content)
      temp_.WriteFile("settings.json", item.content);
    runner::TaskSchedulerRunner runner;
    EXPECT_FALSE(runner.ParseZarnUpdateJsonFile(path));
    EXPECT_NE(std::string::npos, Record().find(item.text)) << Record();
    EXPECT_NE(std::string::npos, Record().find("illeg_json")) << Record();
  }
  // Wrongly typed keys count as absent: the interval 0 is refused later.
  runner::TaskSchedulerRunner runner;
  Prepare(&runner, R"({"TaskName":"Zt","TaskDaysInterval":"7","TaskTriggerAfterInstall":"x"})");
  // The trigger delay "x" is not a number and counts as 0 minutes, so the boundary equals the
  // clock's 23:45. Parsing itself succeeds, and the string "7" is not converted to an interval.
  EXPECT_EQ("2026-12-14T23:45:00", runner.start_boundary());
  EXPECT_EQ(runner::kInvalidArgResult, runner.InstallTask());
}

}  // namespace
