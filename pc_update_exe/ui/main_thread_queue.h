#ifndef PC_UPDATE_EXE_UI_MAIN_THREAD_QUEUE_H_
#define PC_UPDATE_EXE_UI_MAIN_THREAD_QUEUE_H_

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace ui {

// Runs |task| on the main thread, after what was posted before. The task
// crosses threads under this queue's lock rather than inside Qt's event queue,
// whose locks are Qt's own (built without race checking, so a race checker
// cannot see them order the hand-over); Qt's queue carries only a call that
// holds nothing.
class MainThreadQueue {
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
  static MainThreadQueue& Instance() {
    static MainThreadQueue* queue = new MainThreadQueue;  // used until the process ends
    return *queue;
  }
  // Every task posted so far, one at a time, none under the lock.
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

}  // namespace ui

#endif  // PC_UPDATE_EXE_UI_MAIN_THREAD_QUEUE_H_
