// Runs a task of a test's thread on the Qt main thread (the window's) and
// waits for it, bounded.
#ifndef PC_UPDATE_EXE_TESTS_MAIN_THREAD_TASK_H_
#define PC_UPDATE_EXE_TESTS_MAIN_THREAD_TASK_H_

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "pc_update_exe/ui/queued_call.h"

namespace prandel_test {

// Runs |task| on the main thread; false when it has not run within |bound|.
inline bool RunOnMain(std::function<void()> task, std::chrono::milliseconds bound) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> future = done->get_future();
  ui::PostQueuedCall(QCoreApplication::instance(), [task = std::move(task), done] {
    task();
    done->set_value();
  });
  return future.wait_for(bound) == std::future_status::ready;
}

}  // namespace prandel_test

#endif  // PC_UPDATE_EXE_TESTS_MAIN_THREAD_TASK_H_
