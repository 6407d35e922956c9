/*
 * Puts the task runner interface on UiMessageLoop: both ways of posting answer false without an
 * application, and a delayed task is first posted, then waits on a timer.
 */
#include "platform/cef/qt/ui_task_runner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "platform/cef/qt/ui_message_loop.h"

namespace platform {
namespace cef {

QtUiTaskRunner::QtUiTaskRunner() {
  SetCurrentThreadTaskRunner(this);
}

bool QtUiTaskRunner::PostTask(Task task) {
  if (!QCoreApplication::instance())
    return false;
  UiMessageLoop::PostTask(std::move(task));
  return true;
}

bool QtUiTaskRunner::PostDelayedTask(Task task, int64_t delay_ms) {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application)
    return false;
  // QTimer takes an int: -5 becomes 0, and 3000000000 becomes 2147483647.
  const int delay = static_cast<int>(delay_ms < 0 ? 0 : delay_ms > INT32_MAX ? INT32_MAX : delay_ms);
  // The timer must be started on the application's thread.
  UiMessageLoop::PostTask([application, delay, task = std::move(task)]() mutable {
    // The delay counts from here, so a busy UI thread lengthens it.
    QTimer::singleShot(delay, application, std::move(task));
  });
  return true;
}

bool QtUiTaskRunner::BelongsToCurrentThread() const {
  return UiMessageLoop::RunsTasksOnCurrentThread();
}

}  // namespace cef
}  // namespace platform
