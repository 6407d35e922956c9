// The GUI-thread library in its three settings: no display, its own
// application thread under Xvfb (started, stopped by its last user, started
// again, and stopped before a process's end), and a process whose main
// thread runs the application.
#include "platform/gui_thread/gui_thread.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "testing/support/fresh_process.h"
#include "testing/support/xvfb_test_window.h"

// ThreadSanitizer's suppressions for this test, beside the tests' common
// list. Qt's libraries are not built with it, so the orderings Qt makes
// inside its own code are invisible to it. Of Qt Core only the free of a
// queued call object is accepted: invokeMethod allocates it on the posting
// thread and ~QMetaCallEvent frees it on the GUI thread after the hand-over
// through Qt's event queue (a futex lock inside Qt); the library's Stop posts
// its quit that way under a lock the GUI thread never takes. The whole of Qt
// Core here once hid a real race of ours (the queued call read a pointer to
// the library's function on the GUI thread before the library's own lock
// ordered it), which this test reports with only that destructor accepted.
// Qt's GUI, widget and D-Bus libraries and its X11 layer are still accepted
// whole: they hand their own state between Qt's threads (the X11 layer frees
// on the GUI thread the events that libxcb allocates on Qt's X reader
// thread, in frames without names, so no function can be named for it).
extern "C" const char* __tsan_default_suppressions() {
  return "race:QMetaCallEvent::~QMetaCallEvent\n"
         "race:libQt5Gui.so\n"
         "race:libQt5Widgets.so\n"
         "race:libQt5XcbQpa.so\n"
         "race:libQt5DBus.so\n";
}

// LeakSanitizer's suppressions for this test: Qt keeps objects of its
// platform plug-ins, its screens and its internal threads to the end of the
// process. Only allocations made inside Qt are accepted; what this library
// allocates (its queue and tasks) has no Qt frame on its stack.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt5Core.so\n"
         "leak:libQt5Gui.so\n"
         "leak:libQt5Widgets.so\n"
         "leak:libQt5XcbQpa.so\n"
         "leak:libQt5DBus.so\n"
         "leak:libqoffscreen.so\n"
         "leak:libqxcb.so\n";
}

namespace {

namespace gui = platform::gui_thread;

// The Xvfb server of this process: made before the library's application, so
// that it outlives every application thread, and the display of every test
// from then on.
void UseXvfb() {
  static zarn_testing::Xvfb xvfb;
  static const bool started = xvfb.Start();
  ASSERT_TRUE(started);
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  unsetenv("QT_QPA_PLATFORM");
  // The windows here need no OpenGL. Qt's GLX integration would load Mesa's
  // software driver and unload it again; what the driver keeps to the end is
  // then reported as leaked from a library no longer mapped, which no
  // suppression can name.
  setenv("QT_XCB_GL_INTEGRATION", "none", 1);
}

// A window that tells when it was first painted.
class PaintedWindow : public QWidget {
 public:
  explicit PaintedWindow(std::atomic<bool>* painted) : painted_(painted) {}

 protected:
  void paintEvent(QPaintEvent*) override { *painted_ = true; }

 private:
  std::atomic<bool>* painted_;
};

bool ThreadExists(pid_t tid) {
  return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

TEST(GuiThread, WithoutADisplayNoApplicationIsMade) {
  unsetenv("DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  EXPECT_FALSE(gui::WidgetsAvailable());
  bool ran = false;
  EXPECT_FALSE(gui::PostTask([&] { ran = true; }));
  EXPECT_FALSE(gui::RunTaskAndWait([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(gui::IsGuiThread());
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  // Nothing was started, so nothing stops.
  gui::AddUser();
  EXPECT_TRUE(gui::RemoveUser());
}

TEST(GuiThread, OwnThreadMakesAndMapsWindowsUntilItsLastUserGoes) {
  UseXvfb();
  gui::AddUser();
  gui::AddUser();
  ASSERT_TRUE(gui::WidgetsAvailable());
  EXPECT_FALSE(gui::IsGuiThread());
  std::thread::id gui_thread;
  pid_t gui_tid = 0;
  bool visible = false;
  bool nested = false;
  ASSERT_TRUE(gui::RunTaskAndWait([&] {
    gui_thread = std::this_thread::get_id();
    gui_tid = static_cast<pid_t>(syscall(SYS_gettid));
    QWidget window(nullptr, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.resize(40, 30);
    window.show();
    visible = window.isVisible();
    // A task run from the GUI thread runs at once, and the GUI thread cannot
    // stop itself.
    gui::RunTaskAndWait([&] { nested = gui::IsGuiThread() && !gui::RemoveUser(); });
  }));
  EXPECT_NE(gui_thread, std::this_thread::get_id());
  EXPECT_TRUE(visible);
  EXPECT_TRUE(nested);

  // Posted tasks run in order on the same thread.
  std::atomic<int> order{0};
  std::thread::id posted_thread;
  ASSERT_TRUE(gui::PostTask([&] {
    posted_thread = std::this_thread::get_id();
    order = order * 10 + 1;
  }));
  ASSERT_TRUE(gui::RunTaskAndWait([&] { order = order * 10 + 2; }));
  EXPECT_EQ(order, 12);
  EXPECT_EQ(posted_thread, gui_thread);

  // A user that stays keeps the application.
  EXPECT_TRUE(gui::RemoveUser());
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  EXPECT_TRUE(ThreadExists(gui_tid));
  // The last one stops it: a task posted before runs and the application is
  // deleted; its thread waits for the next use.
  std::atomic<bool> last_ran{false};
  ASSERT_TRUE(gui::PostTask([&] { last_ran = true; }));
  EXPECT_TRUE(gui::RemoveUser());
  EXPECT_TRUE(last_ran);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);

  // A later use makes a new application on the same thread, the one Qt took
  // for the process's main thread: its window system wakes this loop, so a
  // window shown is exposed and painted with no other task or timer to wake
  // the thread.
  gui::AddUser();
  pid_t second_tid = 0;
  bool woken_by_the_window_system = false;
  std::atomic<bool> painted{false};
  PaintedWindow* window = nullptr;
  ASSERT_TRUE(gui::RunTaskAndWait([&] {
    second_tid = static_cast<pid_t>(syscall(SYS_gettid));
    woken_by_the_window_system =
        QCoreApplication::eventDispatcher() == QAbstractEventDispatcher::instance();
    window = new PaintedWindow(&painted);
    window->resize(40, 30);
    window->show();
  }));
  EXPECT_EQ(second_tid, gui_tid);
  EXPECT_TRUE(woken_by_the_window_system);
  for (int i = 0; i < 2000 && !painted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(painted);
  ASSERT_TRUE(gui::RunTaskAndWait([&] { delete window; }));
  // Its timers run.
  std::atomic<bool> fired{false};
  ASSERT_TRUE(gui::RunTaskAndWait([&] { QTimer::singleShot(5, [&] { fired = true; }); }));
  for (int i = 0; i < 2000 && !fired; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fired);
  EXPECT_TRUE(gui::RemoveUser());
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// A process whose last user went before main returned, with a window still
// open until then, exits with 0: the application was deleted while all of Qt
// was still there.
TEST(GuiThread, AProcessWhoseLastUserWentExitsCleanly) {
  UseXvfb();
  ZARN_EXPECT_IN_A_FRESH_PROCESS({
    gui::AddUser();
    QWidget* window = nullptr;
    ASSERT_TRUE(gui::RunTaskAndWait([&] {
      window = new QWidget;
      window->resize(40, 30);
      window->show();
    }));
    ASSERT_TRUE(gui::RunTaskAndWait([&] { delete window; }));
    EXPECT_TRUE(gui::RemoveUser());
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
  });
}

// A process that ends with its user still there (a plug-in never
// uninitialised, a child that exits from its loop) and a window still open:
// the loop must stop before the exit destroys any of Qt's statics, which a
// window painting up to the end uses. Each run is a new process.
TEST(GuiThread, AProcessThatEndsWithItsUserStillThereExitsCleanly) {
  UseXvfb();
  for (int run = 0; run < 8; ++run) {
    const bool offscreen = run % 2 == 1;
    SCOPED_TRACE("run " + std::to_string(run) + (offscreen ? " offscreen" : " on the X server"));
    ZARN_EXPECT_IN_A_FRESH_PROCESS({
      if (offscreen)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
      gui::AddUser();
      ASSERT_TRUE(gui::RunTaskAndWait([&] {
        auto* window = new QWidget;
        window->resize(40, 30);
        window->show();
        // The window keeps painting up to the exit, as a capture window
        // does: painting uses statics of Qt made after the application.
        auto* repaint = new QTimer(window);
        QObject::connect(repaint, &QTimer::timeout, window, [window] { window->repaint(); });
        repaint->start(0);
      }));
      std::atomic<bool> fired{false};
      ASSERT_TRUE(gui::RunTaskAndWait([&] { QTimer::singleShot(1, [&] { fired = true; }); }));
      for (int i = 0; i < 2000 && !fired; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(fired);
    });
  }
}

// In a process of its own, whose main thread makes the application.
TEST(GuiThread, AnExistingApplicationIsUsed) {
  ZARN_EXPECT_IN_A_FRESH_PROCESS({
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "gui_thread_test";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_TRUE(gui::WidgetsAvailable());
    EXPECT_TRUE(gui::IsGuiThread());
    std::thread::id ran_on;
    std::thread caller([&] {
      EXPECT_FALSE(gui::IsGuiThread());
      EXPECT_TRUE(gui::RunTaskAndWait([&] { ran_on = std::this_thread::get_id(); }));
      // The process's own application is never stopped by its users.
      gui::AddUser();
      EXPECT_TRUE(gui::RemoveUser());
      QMetaObject::invokeMethod(&application, [] { QCoreApplication::quit(); },
                                Qt::QueuedConnection);
    });
    application.exec();
    caller.join();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
  });
}

}  // namespace
