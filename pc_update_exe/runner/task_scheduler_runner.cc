/*
 * Turns the values of a JSON configuration into one task of the per-user store, or deletes that
 * task again. Initialize must succeed before Run, because it loads the task's name, trigger values
 * and version and fixes the start boundary that InstallTask later registers. Run chooses the
 * direction from the application's action. A failing step goes through StepFailed, which logs it
 * and sets the status, and Run then sends the report. The store is opened anew by each operation,
 * so the runner keeps only its path and the parsed values.
 */
#include "pc_update_exe/runner/task_scheduler_runner.h"

#include <errno.h>

#include <vector>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/report/update_vocabulary.h"
#include "pc_update_exe/runner/task_trigger.h"
#include "pc_update_exe/util/updater_clock.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/base/clock.h"
#include "platform/os/folders.h"
#include "platform/os/task_store.h"

namespace runner {
namespace {

const char kInstallTag[] = "runner::TaskSchedulerRunner::InstallTask";
const char kUnInstallTag[] = "runner::TaskSchedulerRunner::UnInstallTask";
// One backslash once unescaped. Find, Enumerate, Delete and the new task's folder must all use
// this same value, or a task would be registered where the other calls do not look.
const char kRootFolder[] = "\\";
const char kSilentArguments[] = "--mode=silent --action=silent";

// A store error as the scheduler's result for it: the error in the system
// facility, so a missing task answers the same as the scheduler's
// "file not found".
int32_t ResultOfError(int error) {
  // Keeps the low 16 bits of the error under 0x8007. ENOENT (2) becomes 0x80070002, which is
  // -2147024894 as a signed result.
  return static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}

// The store in the user's configuration folder, or the test's; empty when
// there is no configuration folder at all (the scheduler cannot be reached).
std::string StorePath(const std::string& chosen) {
  if (!chosen.empty())
    return chosen;
  std::string folder = platform::os::GetUserConfigFolder();
  return folder.empty() ? std::string() : folder + "/tasks.json";
}

// Callers run this right after their first Find or Enumerate and before they look at its error, so
// the kept copy is logged even when the step then fails.
void LogDamagedStore(const platform::os::TaskStore& store) {
  if (!store.damaged_copy().empty())
    UpdaterLog(kLogError, "tasks.json was damaged and is kept as " + store.damaged_copy());
}

}  // namespace

bool TaskSchedulerRunner::Initialize() {
  UpdaterLog(kLogInfo, "TaskSchedulerRunner::Initialize");
  app::MainApplication* application = app::MainApplication::GetInstance();
  // The name is appended with no separator, so this relies on GetExeDir ending in one.
  std::string path = application->GetExeDir() + "Prandel.json";
  if (!FileExists(path)) {
    RunDataReporter::GetInstance()->SetStatus(
        kWorkFail, kPhaseReqUpdate, kCodeIllegJson,
        "TaskSchedulerRunner::Initialize zarn config not exists! config path = " + path, "");
    return false;
  }
  // Overwrites whatever set_task_version stored, so a version set that way only lasts if it is set
  // after Initialize.
  task_version_ = application->task_version_;
  UpdaterLog(kLogInfo, "task_version=" + task_version_);
  return ParseZarnUpdateJsonFile(path);
}

bool TaskSchedulerRunner::ParseZarnUpdateJsonFile(const std::string& path) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  Json::Value root;
  JsonFileResult result = ReadJsonObjectFile(path, &root);
  if (result == JsonFileResult::kMissing) {
    reporter->SetStatus(
        kWorkFail, kPhaseReqUpdate, kCodeIllegJson,
        "TaskSchedulerRunner::ParseZarnUpdateJsonFile zarn config not exists! config path = " +
            path,
        "");
    return false;
  }
  // Every result other than missing or OK ends here with the same text, in which the error code is
  // a fixed 0. The fields keep their former values, since none is assigned before this check.
  if (result != JsonFileResult::kOk) {
    reporter->SetStatus(
        kWorkFail, kPhaseReqUpdate, kCodeIllegJson,
        "TaskSchedulerRunner::ParseZarnUpdateJsonFile parse zarn config error! error code= 0", "");
    return false;
  }
  task_name_ = JsonText(root, "TaskName");
  trigger_after_install_ = JsonInt(root, "TaskTriggerAfterInstall", 0);
  end_date_ = JsonText(root, "TaskEndDate");
  during_ = JsonText(root, "TaskDuring");
  repetition_ = JsonText(root, "TaskRepetition");
  // The scheduler takes the interval as a 16-bit value.
  days_interval_ = static_cast<int16_t>(JsonInt(root, "TaskDaysInterval", 0));
  // The boundary is fixed when the configuration is parsed, not when the task is registered. With
  // the default of 0 minutes it is the current local time.
  start_boundary_ = StartBoundaryText(UpdaterClock()->NowMs(), trigger_after_install_);
  return true;
}

int TaskSchedulerRunner::Run() {
  const std::string& action = app::MainApplication::GetInstance()->action_;
  int result = -1;
  if (action == "installtask")
    result = InstallTask();
  else if (action == "uninstalltask")
    result = UnInstallTask();
  else
    return -1;
  // StepFailed only sets the status; this sends it. An unknown action has already returned -1
  // above without a report.
  if (result != 0)
    RunDataReporter::GetInstance()->Report();
  return result;
}

// The version is part of the task's identity: "Daily" with version "1.2.0" gives "Daily_1.2.0".
// Installing therefore does not find a task registered under another version, and uninstalling
// deletes only the name built from the version in use now.
std::string TaskSchedulerRunner::FullTaskName() const {
  std::string version = task_version_;
  if (version.empty())
    version = app::MainApplication::GetInstance()->current_version_;
  return task_name_ + "_" + version;
}

int TaskSchedulerRunner::StepFailed(const std::string& tag,
                                    const std::string& step,
                                    int32_t result,
                                    int error) {
  // The result is printed signed and the error unsigned, after the step's text. A bad end date
  // ends in " put_EndBoundary failed: -2147024809 22", where 22 is EINVAL on Linux. The error
  // alone also goes into the status as its last argument.
  std::string text = tag + step + std::to_string(result) + " " +
                     std::to_string(static_cast<uint32_t>(error));
  UpdaterLog(kLogError, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, kCodeSysCallF, text,
                                            std::to_string(static_cast<uint32_t>(error)));
  return result;
}

bool TaskSchedulerRunner::FindTask(const std::string& name) {
  std::string path = StorePath(store_path_);
  if (path.empty()) {
    UpdaterLog(kLogError, "TaskSchedulerRunner::InstallTask Connect failed: -1 " +
                              std::to_string(ENOENT));
    return false;
  }
  platform::os::TaskStore store(path);
  int error = store.Find(kRootFolder, name, nullptr);
  LogDamagedStore(store);
  if (error == 0) {
    UpdaterLog(kLogInfo, "install task,task found");
    return true;
  }
  if (error == ENOENT)
    UpdaterLog(kLogInfo, "install task,task not found");
  // False covers both a task that is not there and a store that could not be searched. InstallTask
  // tells them apart by its own Enumerate call, which fails with the store's error.
  return false;
}

int TaskSchedulerRunner::InstallTask() {
  UpdaterLog(kLogInfo, "TaskSchedulerRunner::InstallTask start");
  app::MainApplication* application = app::MainApplication::GetInstance();
  std::string exe_path = application->GetExePath();
  UpdaterLog(kLogInfo, "TaskSchedulerRunner::InstallTask exe_path: " + exe_path);
  std::string path = StorePath(store_path_);
  if (path.empty())
    return StepFailed(kInstallTag, " Connect failed: ", -1, ENOENT);
  std::string name = FullTaskName();
  // A task of this name counts as success and is left as it is, even if the configuration now
  // holds other values.
  if (FindTask(name))
    return 0;
  platform::os::TaskStore store(path);
  std::vector<platform::os::ScheduledTask> tasks;
  int error = store.Enumerate(kRootFolder, &tasks);
  LogDamagedStore(store);
  // No store file yet is an empty root folder.
  if (error != 0 && error != ENOENT)
    return StepFailed(kInstallTag, " GetFolder failed: ", ResultOfError(error), error);

  // The task is built in memory and reaches the store only through CreateOrUpdate, so a value
  // refused below registers nothing.
  platform::os::ScheduledTask task;
  task.folder = kRootFolder;
  task.name = name;
  task.stop_if_going_on_batteries = false;
  task.disallow_start_if_on_batteries = false;
  // The scheduler checks each value as it is put, in this order.
  if (!IsIsoDateTime(start_boundary_))
    return StepFailed(kInstallTag, " put_StartBoundary failed: ", kInvalidArgResult, EINVAL);
  task.start_boundary = start_boundary_;
  if (!end_date_.empty() && !IsIsoDateTime(end_date_))
    return StepFailed(kInstallTag, " put_EndBoundary failed: ", kInvalidArgResult, EINVAL);
  task.end_boundary = end_date_;
  // The value was cut to 16 bits when parsed, so 40000 arrives as -25536 and fails the lower
  // bound. The default of 0 fails it as well.
  if (days_interval_ < 1 || days_interval_ > 32767)
    return StepFailed(kInstallTag, " put_DaysInterval failed: ", kInvalidArgResult, EINVAL);
  task.days_interval = static_cast<int>(days_interval_);
  // Needed as the parser's output. The duration's length is not looked at further, but the
  // interval's must also lie in the allowed range. The store gets the original texts, and empty
  // ones skip their checks.
  int64_t seconds = 0;
  if (!during_.empty() && !ParseIsoDuration(during_, &seconds))
    return StepFailed(kInstallTag, " put_Duration failed: ", kInvalidArgResult, EINVAL);
  task.repetition_duration = during_;
  if (!repetition_.empty() &&
      (!ParseIsoDuration(repetition_, &seconds) || !IsRepetitionIntervalInRange(seconds)))
    return StepFailed(kInstallTag, " put_Interval failed: ", kInvalidArgResult, EINVAL);
  task.repetition_interval = repetition_;
  task.action_path = exe_path;
  task.action_arguments = kSilentArguments;

  // The configuration folder of a new user may not exist yet.
  error = platform::os::CreateFolders(path.substr(0, path.rfind('/')), 0700);
  // The task is written only if the folder could be made. Either failure is reported as the
  // registration step.
  if (error == 0)
    error = store.CreateOrUpdate(task);
  if (error != 0)
    return StepFailed(kInstallTag, " RegisterTaskDefinition failed: ", ResultOfError(error), error);
  UpdaterLog(kLogInfo, "TaskSchedulerRunner::InstallTask success");
  return 0;
}

int TaskSchedulerRunner::UnInstallTask() {
  UpdaterLog(kLogInfo, "TaskSchedulerRunner::UnInstallTask start");
  std::string path = StorePath(store_path_);
  if (path.empty())
    return StepFailed(kUnInstallTag, " Connect failed: ", -1, ENOENT);
  platform::os::TaskStore store(path);
  std::vector<platform::os::ScheduledTask> tasks;
  int error = store.Enumerate(kRootFolder, &tasks);
  LogDamagedStore(store);
  // A store that does not exist yet is no failure of this step; the result of Delete below
  // decides.
  if (error != 0 && error != ENOENT)
    return StepFailed(kUnInstallTag, " GetFolder failed: ", ResultOfError(error), error);
  std::string name = FullTaskName();
  UpdaterLog(kLogInfo, "uninstall taskname: " + task_name_);
  error = store.Delete(kRootFolder, name);
  // Deleting a task that is not there is a failure too: ENOENT is returned as -2147024894, not as
  // 0.
  if (error != 0) {
    return StepFailed(kUnInstallTag, " DeleteTask failed, task_name = " + name + " ",
                      ResultOfError(error), error);
  }
  UpdaterLog(kLogInfo, "TaskSchedulerRunner::UnInstallTask success");
  return 0;
}

}  // namespace runner
