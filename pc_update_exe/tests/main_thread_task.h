// Runs a task of a test's thread on the Qt main thread (the window's) and
// waits for it, bounded.
#ifndef PC_UPDATE_EXE_TESTS_MAIN_THREAD_TASK_H_
#define PC_UPDATE_EXE_TESTS_MAIN_THREAD_TASK_H_

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace prandel_test {

// The tasks cross threads under this queue's lock, which a race checker sees,
// rather than inside Qt's event queue, whose locks it cannot see (Qt is built
// without it); Qt's queue carries only a call that holds nothing.
class MainThreadTasks {
 public:
  static void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(Instance().mutex_);
      Instance().tasks_.push_back(std::move(task));
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { RunPending(); }, Qt::QueuedConnection);
  }

 private:
  static MainThreadTasks& Instance() {
    static MainThreadTasks* tasks = new MainThreadTasks;  // used until the process ends
    return *tasks;
  }
  static void RunPending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(Instance().mutex_);
        if (Instance().tasks_.empty())
          return;
        task = std::move(Instance().tasks_.front());
        Instance().tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Runs |task| on the main thread; false when it has not run within |bound|.
inline bool RunOnMain(std::function<void()> task, std::chrono::milliseconds bound) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> future = done->get_future();
  MainThreadTasks::Post([task = std::move(task), done] {
    task();
    done->set_value();
  });
  return future.wait_for(bound) == std::future_status::ready;
}

}  // namespace prandel_test

#endif  // PC_UPDATE_EXE_TESTS_MAIN_THREAD_TASK_H_
