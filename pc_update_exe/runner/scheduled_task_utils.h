#ifndef PC_UPDATE_EXE_RUNNER_SCHEDULED_TASK_UTILS_H_
#define PC_UPDATE_EXE_RUNNER_SCHEDULED_TASK_UTILS_H_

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

}  // namespace scheduled_task_utils
}  // namespace qeb_update

#endif  // PC_UPDATE_EXE_RUNNER_SCHEDULED_TASK_UTILS_H_
