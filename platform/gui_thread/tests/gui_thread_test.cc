// The GUI-thread library in its three settings: no display, its own
// application thread under Xvfb, and a process whose main thread runs the
// application. ctest runs each case in a process of its own, which these
// cases need: the application lives for the life of the process.
#include "platform/gui_thread/gui_thread.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QThread>
#include <QWidget>

#include "testing/support/xvfb_test_window.h"

// ThreadSanitizer's suppressions for this test. Qt's libraries are not built
// with it, so the orderings Qt makes inside its event queue, its wait
// conditions and its D-Bus thread are invisible to it. The library hands its
// own tasks over through a lock of its own and waits on a std::future, so the
// test's data never depends on an ordering made inside Qt; what these accept
// are races on Qt's own events and state.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt5Core.so\n"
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
}

TEST(GuiThread, OwnThreadMakesAndMapsWindows) {
  // Made before the library's application, so that the server outlives the
  // application thread, which the library stops at exit.
  static testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  unsetenv("QT_QPA_PLATFORM");
  ASSERT_TRUE(gui::WidgetsAvailable());
  EXPECT_FALSE(gui::IsGuiThread());
  std::thread::id gui_thread;
  bool visible = false;
  bool nested = false;
  ASSERT_TRUE(gui::RunTaskAndWait([&] {
    gui_thread = std::this_thread::get_id();
    QWidget window(nullptr, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.resize(40, 30);
    window.show();
    visible = window.isVisible();
    // A task run from the GUI thread runs at once.
    gui::RunTaskAndWait([&] { nested = gui::IsGuiThread(); });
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
  // The process exits with the application thread running: the library
  // quits its loop and joins it.
}

TEST(GuiThread, AnExistingApplicationIsUsed) {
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
    QMetaObject::invokeMethod(&application, [] { QCoreApplication::quit(); },
                              Qt::QueuedConnection);
  });
  application.exec();
  caller.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
