#ifndef PLATFORM_CEF_QT_UI_TASK_RUNNER_H_
#define PLATFORM_CEF_QT_UI_TASK_RUNNER_H_

#include "platform/cef/task_runner.h"

namespace platform {
namespace cef {

// The UI thread's runner on the Qt application's loop, so that code written
// against TID_UI runs on the thread of the widgets and pages.
class QtUiTaskRunner : public TaskRunner {
 public:
  // Needs the application; marks the calling (UI) thread as this runner's.
  QtUiTaskRunner();

  bool PostTask(Task task) override;
  bool PostDelayedTask(Task task, int64_t delay_ms) override;
  bool BelongsToCurrentThread() const override;

 protected:
  ~QtUiTaskRunner() override = default;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_UI_TASK_RUNNER_H_
