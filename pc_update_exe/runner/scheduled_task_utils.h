#ifndef PC_UPDATE_EXE_RUNNER_SCHEDULED_TASK_UTILS_H_
#define PC_UPDATE_EXE_RUNNER_SCHEDULED_TASK_UTILS_H_

#include <functional>
#include <string>

namespace platform {
namespace os {
class TaskStore;
}
}  // namespace platform

namespace qeb_update {
namespace scheduled_task_utils {

// Deletes every task of the root folder whose name contains |text|. An empty
// text would match every task, so it deletes nothing and answers EINVAL.
// Failed deletions do not stop the loop. 0, or the store's error.
int UninstallScheduledTasksV2(const std::string& text);
int UninstallScheduledTasksV2(const std::string& text, platform::os::TaskStore* store);

// Hands the daily task over to a new registration: deletes the tasks whose
// name contains |text| (the new registration must not find the old one), then
// runs |start|, which starts the registering updater and answers 0 or an
// error. When the start fails, the deleted tasks are put back, so a failed
// hand-over never leaves the product without a daily task. Answers |start|'s
// result.
int HandOverScheduledTasks(const std::string& text, const std::function<int()>& start);

}  // namespace scheduled_task_utils
}  // namespace qeb_update

#endif  // PC_UPDATE_EXE_RUNNER_SCHEDULED_TASK_UTILS_H_
