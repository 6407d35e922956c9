#include "platform/gui_thread/gui_thread.h"

#include <xcb/xcb.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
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

// Tasks waiting for the GUI thread, in the order they were posted.
class TaskQueue {
 public:
  static TaskQueue& Instance() {
    static TaskQueue queue;
    return queue;
  }
  // Queues |task| and asks Qt to run RunPending on |application|'s thread.
  // Qt allocates its queued call here and reads and frees it on the GUI
  // thread, inside its own event queue where race checkers cannot see the
  // order; asking under the lock RunPending takes first orders that call
  // object before its use there. The call is a lambda without captures, not
  // a pointer to RunPending: Qt would keep the pointer in its call object and
  // read it on the GUI thread before RunPending takes the lock, a read the
  // checker takes for a race with the allocation here; the lambda leaves
  // nothing in the call object to read.
  bool PushAndWake(Task task, QCoreApplication* application) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    return QMetaObject::invokeMethod(application, [] { RunPending(); }, Qt::QueuedConnection);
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

void WatchTheMainThreadsExit();

// The application thread this library started, if any, and its users.
//
// One thread for the life of the process, on which each application is made
// and deleted in turn. Qt takes the first thread that used it as the
// process's main thread and keeps it until that thread's data is gone, which
// objects Qt made for the first application (its pixmap cache among them)
// delay past the thread's end; its X event reader wakes only the main
// thread's loop. An application made on a later thread would never be woken
// by its window system: exposes, geometry notifications and input would wait
// for an unrelated task or timer.
class OwnThread {
 public:
  static OwnThread& Instance() {
    static OwnThread thread;
    return thread;
  }

  // The application: the process's own when it has one, else this library's,
  // started on first use; null without a display, and while this library's
  // is being stopped.
  QCoreApplication* Application() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ApplicationLocked();
  }

  // Queues |task| for the GUI thread and wakes it. Under the lock, so that a
  // stop either sees the task queued (and runs it before the application
  // goes) or the task is refused.
  bool Post(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    QCoreApplication* application = ApplicationLocked();
    if (!application)
      return false;
    // The task crosses threads through this queue's lock rather than inside
    // Qt's event queue, so the hand-over is ordered where race checkers see it.
    return TaskQueue::Instance().PushAndWake(std::move(task), application);
  }

  void AddUser() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++users_;
  }

  bool RemoveUser() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
        return false;
      if (users_ > 0)
        --users_;
      if (users_ > 0)
        return true;
    }
    Stop(true);
    return true;
  }

  // At the process's exit: the loop is quit and the thread parked (an idle
  // thread ends and is joined), and none starts again.
  void StopAtExit() { Stop(false); }

  ~OwnThread() { Stop(false); }

 private:
  // One application's life on the thread.
  struct Run {
    std::promise<QApplication*> ready;
    // Set once the application is deleted (a stop by its last user) or the
    // thread parked (at exit).
    std::promise<void> ended;
  };

  OwnThread() = default;

  QCoreApplication* ApplicationLocked() {
    if (stopping_ || ended_)
      return nullptr;
    if (application_)
      return application_;
    if (QCoreApplication* existing = QCoreApplication::instance())
      return existing;
    // Asked again at each start: a display may come (or go) later.
    if (!DisplayUsable())
      return nullptr;
    // Made before the exit handler is registered, so that the queue is still
    // there when the handler runs the last tasks.
    TaskQueue::Instance();
    auto run = std::make_shared<Run>();
    std::future<QApplication*> made = run->ready.get_future();
    ended_future_ = run->ended.get_future();
    delete_on_quit_ = false;
    if (!thread_.joinable())
      thread_ = std::thread([this] { Loop(); });
    {
      std::lock_guard<std::mutex> idle(idle_mutex_);
      next_run_ = run;
    }
    idle_changed_.notify_one();
    application_ = made.get();
    WatchTheMainThreadsExit();
    if (!exit_handler_registered_) {
      exit_handler_registered_ = true;
      // For a process whose main thread never used this library: registered
      // after Qt made the statics the application needs, so that it runs
      // before they are destroyed at exit (statics Qt makes later are gone
      // by then, while the loop still runs).
      atexit([] { Instance().StopAtExit(); });
    }
    return application_;
  }

  // The thread: waits for a start, runs an application until it is stopped,
  // and waits again; ends when told to while idle.
  void Loop() {
    for (;;) {
      std::shared_ptr<Run> run;
      {
        std::unique_lock<std::mutex> idle(idle_mutex_);
        idle_changed_.wait(idle, [this] { return next_run_ || end_idle_thread_; });
        if (!next_run_)
          return;
        run = std::move(next_run_);
      }
      static int argc = 1;
      static char name[] = "zarn";
      static char* argv[] = {name, nullptr};
      auto* application = new QApplication(argc, argv);
      application->setQuitOnLastWindowClosed(false);
      run->ready.set_value(application);
      application->exec();
      // Tasks posted before the stop began still run: their posters may be
      // waiting for them.
      TaskQueue::RunPending();
      if (delete_on_quit_) {
        delete application;
        run->ended.set_value();
        continue;
      }
      // At exit: the application stays, and so does this thread, parked
      // without its loop, so that nothing of Qt runs here and none of this
      // thread's Qt state is torn down while the process's statics go.
      run->ended.set_value();
      for (;;)
        pause();
    }
  }

  // Quits the application's loop and runs the tasks still queued; with
  // |delete_application| the application is deleted on its thread, which
  // waits for the next start, else (at exit) the application is left as it
  // is, its thread parked, and none starts again.
  void Stop(bool delete_application) {
    std::thread idle_thread;
    std::future<void> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!delete_application)
        ended_ = true;
      if (!thread_.joinable())
        return;
      // Qt ends the process from the GUI thread itself when its display goes
      // away; that thread cannot join itself.
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
      }
      if (!application_) {
        // No application: an idle thread is only ended at exit, and joined.
        if (delete_application)
          return;
        {
          std::lock_guard<std::mutex> idle(idle_mutex_);
          end_idle_thread_ = true;
        }
        idle_changed_.notify_one();
        idle_thread = std::move(thread_);
      } else {
        stopping_ = true;
        delete_on_quit_ = delete_application;
        QMetaObject::invokeMethod(application_, [] { QCoreApplication::quit(); },
                                  Qt::QueuedConnection);
        ended = std::move(ended_future_);
      }
    }
    if (idle_thread.joinable()) {
      idle_thread.join();
      return;
    }
    if (!delete_application) {
      // Bounded: a thread that does not get out of its loop is left as it is.
      ended.wait_for(std::chrono::seconds(5));
      std::lock_guard<std::mutex> lock(mutex_);
      if (thread_.joinable())
        thread_.detach();
      return;
    }
    ended.wait();
    std::lock_guard<std::mutex> lock(mutex_);
    application_ = nullptr;
    stopping_ = false;
  }

  std::mutex mutex_;  // guards every member but the idle hand-over's
  bool exit_handler_registered_ = false;
  int users_ = 0;
  std::thread thread_;
  // Ready once the running application is deleted or its thread parked.
  std::future<void> ended_future_;
  QApplication* application_ = nullptr;
  // Read by the application's thread once its loop has ended; written before
  // the quit that ends it.
  std::atomic<bool> delete_on_quit_{false};
  bool stopping_ = false;
  bool ended_ = false;

  // The hand-over to the idle thread, apart from |mutex_|, which a start
  // holds while it waits for the application.
  std::mutex idle_mutex_;
  std::condition_variable idle_changed_;
  std::shared_ptr<Run> next_run_;
  bool end_idle_thread_ = false;
};

// A process's exit destroys the thread-local objects of the thread that
// calls exit before any static object: on the main thread, whose return from
// main is the usual way out, this stops the application's loop while every
// static of Qt still exists. Only an atexit handler would run among the
// statics' destructors, while the loop goes on using those already destroyed.
struct MainThreadExit {
  ~MainThreadExit() { OwnThread::Instance().StopAtExit(); }
};

// On the main thread only: another thread that ends is not the process's
// exit.
void WatchTheMainThreadsExit() {
  if (syscall(SYS_gettid) != getpid())
    return;
  static thread_local MainThreadExit watch;
  (void)watch;
}

// Loaded by the main thread (linked to the program, or a plug-in loaded
// there): watched from the start, even when the application is started from
// another thread.
const bool kWatchedAtLoad = (WatchTheMainThreadsExit(), true);

}  // namespace

bool WidgetsAvailable() {
  return OwnThread::Instance().Application() != nullptr;
}

bool IsGuiThread() {
  QCoreApplication* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread();
}

bool PostTask(Task task) {
  return OwnThread::Instance().Post(std::move(task));
}

bool RunTaskAndWait(Task task) {
  if (!OwnThread::Instance().Application())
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

void AddUser() {
  OwnThread::Instance().AddUser();
}

bool RemoveUser() {
  return OwnThread::Instance().RemoveUser();
}

}  // namespace gui_thread
}  // namespace platform
