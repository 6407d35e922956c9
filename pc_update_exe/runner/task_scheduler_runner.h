// Registers (--action=installtask) or deletes (--action=uninstalltask) the
// daily task that starts this Prandel with "--mode=silent --action=silent".
// The per-user task store stands for the Task Scheduler; each store step
// fails with the text and result of the scheduler step it stands for.
#ifndef PC_UPDATE_EXE_RUNNER_TASK_SCHEDULER_RUNNER_H_
#define PC_UPDATE_EXE_RUNNER_TASK_SCHEDULER_RUNNER_H_

#include <stdint.h>

#include <string>

#include "pc_update_exe/runner/main_runner.h"

namespace runner {

class TaskSchedulerRunner : public MainRunner {
 public:
  bool Initialize() override;
  // InstallTask or UnInstallTask by the action; -1 for any other action.
  int Run() override;

  bool ParseZarnUpdateJsonFile(const std::string& path);
  // 0, or the failing step's result.
  int InstallTask();
  int UnInstallTask();
  // Whether the root folder holds a task named exactly |name|.
  bool FindTask(const std::string& name);

  // Tests point the runner at a store file of their own; empty means the
  // user's store.
  void set_store_path(const std::string& path) { store_path_ = path; }
  const std::string& start_boundary() const { return start_boundary_; }
  void set_task_version(const std::string& version) { task_version_ = version; }

 private:
  // TaskName + "_" + the task version, or the installed version.
  std::string FullTaskName() const;
  // Logs and records a failed step; answers |result|.
  int StepFailed(const std::string& tag, const std::string& step, int32_t result, int error);

  std::string store_path_;
  std::string task_version_;
  std::string task_name_;
  int64_t trigger_after_install_ = 0;
  std::string end_date_;
  std::string during_;
  std::string repetition_;
  int64_t days_interval_ = 0;
  std::string start_boundary_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_TASK_SCHEDULER_RUNNER_H_
