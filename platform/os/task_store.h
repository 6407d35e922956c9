// A per-user stand-in for the Task Scheduler's store: registered tasks with a
// daily trigger and one program to start, kept in one JSON file in the user's
// configuration folder. The store keeps what the updater registers so that it
// can find, replace and remove its tasks as it does on Windows; the tasks run
// only through the user-timer bridge (user_timer_bridge.h), which each
// creation and deletion here tells when a program switched it on.
#ifndef PLATFORM_OS_TASK_STORE_H_
#define PLATFORM_OS_TASK_STORE_H_

#include <string>
#include <vector>

#include "platform/os/json_file_store.h"

namespace platform {
namespace os {

struct ScheduledTask {
  std::string folder = "\\";
  std::string name;
  // Daily trigger.
  std::string start_boundary;
  std::string end_boundary;
  int days_interval = 0;
  std::string repetition_duration;
  std::string repetition_interval;
  // Settings.
  bool stop_if_going_on_batteries = true;
  bool disallow_start_if_on_batteries = true;
  // Exec action.
  std::string action_path;
  std::string action_arguments;
};

class TaskStore {
 public:
  // The store in GetUserConfigFolder()/tasks.json.
  TaskStore();
  explicit TaskStore(std::string path);

  // Results are 0, ENOENT, EINVAL (empty name) or an errno value of the file.
  int Enumerate(const std::string& folder, std::vector<ScheduledTask>* tasks);
  int Find(const std::string& folder, const std::string& name, ScheduledTask* task);
  int CreateOrUpdate(const ScheduledTask& task);
  int Delete(const std::string& folder, const std::string& name);

  const std::string& damaged_copy() const { return store_.damaged_copy(); }

 private:
  JsonFileStore store_;
};

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_TASK_STORE_H_
