#include "platform/gui_thread/gui_thread.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <QApplication>
#include <QMetaObject>
#include <QThread>

namespace platform {
namespace gui_thread {
namespace {

// Whether Qt can open its platform here: a platform that needs no display,
// or an X display that accepts a connection.
bool DisplayUsable() {
  const char* platform = getenv("QT_QPA_PLATFORM");
  if (platform && (strcmp(platform, "offscreen") == 0 || strcmp(platform, "minimal") == 0))
    return true;
  const char* display = getenv("DISPLAY");
  if (!display || !*display)
    return false;
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  const bool usable = connection && xcb_connection_has_error(connection) == 0;
  if (connection)
    xcb_disconnect(connection);
  return usable;
}

// The application thread this library started, if any.
class OwnThread {
 public:
  static OwnThread& Instance() {
    static OwnThread thread;
    return thread;
  }

  // The application, started on first use when none exists; null without a
  // display.
  QCoreApplication* Application() {
    if (QCoreApplication* existing = QCoreApplication::instance())
      return existing;
    std::lock_guard<std::mutex> lock(mutex_);
    if (QCoreApplication* existing = QCoreApplication::instance())
      return existing;
    if (tried_)
      return nullptr;
    tried_ = true;
    if (!DisplayUsable())
      return nullptr;
    std::promise<QCoreApplication*> ready;
    std::future<QCoreApplication*> made = ready.get_future();
    thread_ = std::thread([this, &ready] {
      static int argc = 1;
      static char name[] = "zarn";
      static char* argv[] = {name, nullptr};
      auto* application = new QApplication(argc, argv);
      application->setQuitOnLastWindowClosed(false);
      application_ = application;
      ready.set_value(application);
      application->exec();
      application_ = nullptr;
      delete application;
    });
    QCoreApplication* application = made.get();
    // Registered after Qt made the statics the application needs, so that it
    // runs before they are destroyed at exit.
    atexit([] { Instance().Stop(); });
    return application;
  }

  // Quits the application's loop and joins its thread.
  void Stop() {
    if (!thread_.joinable())
      return;
    // Qt ends the process from the GUI thread itself when its display goes
    // away; that thread cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return;
    }
    if (QCoreApplication* application = application_)
      QMetaObject::invokeMethod(application, [] { QCoreApplication::quit(); },
                                Qt::QueuedConnection);
    thread_.join();
  }

  ~OwnThread() { Stop(); }

 private:
  OwnThread() = default;

  std::mutex mutex_;
  bool tried_ = false;
  std::thread thread_;
  std::atomic<QCoreApplication*> application_{nullptr};
};

// Tasks waiting for the GUI thread, in the order they were posted.
class TaskQueue {
 public:
  static TaskQueue& Instance() {
    static TaskQueue queue;
    return queue;
  }
  void Push(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // On the GUI thread: runs every task posted so far.
  static void RunPending() {
    for (;;) {
      Task task;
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

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
};

}  // namespace

bool WidgetsAvailable() {
  return OwnThread::Instance().Application() != nullptr;
}

bool IsGuiThread() {
  QCoreApplication* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread();
}

bool PostTask(Task task) {
  QCoreApplication* application = OwnThread::Instance().Application();
  if (!application)
    return false;
  // The task crosses threads through this queue's lock rather than inside
  // Qt's event queue, so the hand-over is ordered where race checkers see it.
  TaskQueue::Instance().Push(std::move(task));
  return QMetaObject::invokeMethod(application, &TaskQueue::RunPending, Qt::QueuedConnection);
}

bool RunTaskAndWait(Task task) {
  QCoreApplication* application = OwnThread::Instance().Application();
  if (!application)
    return false;
  if (IsGuiThread()) {
    task();
    return true;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  if (!PostTask([&task, &done] {
        task();
        done.set_value();
      })) {
    return false;
  }
  finished.wait();
  return true;
}

}  // namespace gui_thread
}  // namespace platform
