#include "pc_update_exe/runner/scheduled_task_utils.h"

#include <errno.h>

#include <vector>

#include "pc_update_exe/util/updater_log.h"
#include "platform/os/task_store.h"

namespace qeb_update {
namespace scheduled_task_utils {

int UninstallScheduledTasksV2(const std::string& text) {
  platform::os::TaskStore store;
  return UninstallScheduledTasksV2(text, &store);
}

namespace {

// Deletes the tasks of the root folder whose name contains |text|; those it
// deleted go to |deleted| when given.
int DeleteMatchingTasks(const std::string& text,
                        platform::os::TaskStore* store,
                        std::vector<platform::os::ScheduledTask>* deleted) {
  if (text.empty())
    return EINVAL;
  std::vector<platform::os::ScheduledTask> tasks;
  int result = store->Enumerate("\\", &tasks);
  // A damaged tasks.json is moved aside by the store; its tasks are lost to this run, so say
  // where the old file went.
  if (!store->damaged_copy().empty()) {
    UpdaterLog(kLogError, "UninstallScheduledTasksV2: tasks.json was damaged and is kept as " +
                              store->damaged_copy());
  }
  if (result != 0 && result != ENOENT)
    return result;
  for (const platform::os::ScheduledTask& task : tasks) {
    if (task.name.find(text) != std::string::npos && store->Delete("\\", task.name) == 0 &&
        deleted)
      deleted->push_back(task);
  }
  return 0;
}

}  // namespace

int UninstallScheduledTasksV2(const std::string& text, platform::os::TaskStore* store) {
  return DeleteMatchingTasks(text, store, nullptr);
}

int HandOverScheduledTasks(const std::string& text, const std::function<int()>& start) {
  platform::os::TaskStore store;
  std::vector<platform::os::ScheduledTask> deleted;
  DeleteMatchingTasks(text, &store, &deleted);
  const int result = start();
  if (result == 0)
    return 0;
  for (const platform::os::ScheduledTask& task : deleted) {
    if (int error = store.CreateOrUpdate(task))
      UpdaterLog(kLogError, "HandOverScheduledTasks: the daily task " + task.name +
                                " could not be put back: " + std::to_string(error));
  }
  return result;
}

}  // namespace scheduled_task_utils
}  // namespace qeb_update
