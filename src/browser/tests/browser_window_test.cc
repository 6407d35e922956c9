#include "src/browser/browser_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "src/browser/root_window_win.h"
#include "src/browser/temp_window_win.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

TEST(RootWindowPopup, BoundsComeOnlyFromWhatThePageSet) {
  struct Case {
    platform::cef::PopupFeatures features;
    WindowBounds expected;
    bool empty;
  } const kCases[] = {
      // No features: the window system picks place and size.
      {{}, {0, 0, 0, 0}, true},
      {{10, true, 20, true, 300, true, 200, true}, {10, 20, 300, 200}, false},
      // Values whose flag is not set do not count.
      {{10, false, 20, true, 300, true, 200, false}, {0, 20, 300, 0}, true},
      {{0, false, 0, false, 300, true, 200, true}, {0, 0, 300, 200}, false},
      {{-50, true, -60, true, 0, true, 200, true}, {-50, -60, 0, 200}, true},
      {{0, false, 0, false, -1, true, 200, true}, {0, 0, -1, 200}, true},
  };
  for (const Case& c : kCases) {
    const WindowBounds bounds = ComputePopupBounds(c.features);
    EXPECT_EQ(c.expected.x, bounds.x);
    EXPECT_EQ(c.expected.y, bounds.y);
    EXPECT_EQ(c.expected.width, bounds.width);
    EXPECT_EQ(c.expected.height, bounds.height);
    EXPECT_EQ(c.empty, IsEmptyBounds(bounds)) << bounds.width << "x" << bounds.height;
  }
}

// A browser window exists before its view (a popup's root window is made
// later): every window operation waits for the browser instead of touching a
// view that is not there.
TEST(BrowserWindowBeforeItsBrowser, WindowOperationsDoNothing) {
  bool created = false;
  BrowserWindow::Events events;
  events.created = [&created] { created = true; };
  BrowserWindow window(nullptr, "zarn://classroom/index.html", nullptr, ClientHandler::Services(),
                       std::move(events));
  EXPECT_EQ(nullptr, window.GetWindowHandle());
  window.Show();
  window.Hide();
  window.SetBounds(1, 2, 3, 4);
  window.SetFocus(true);
  window.ShowPopup(nullptr, 0, 0, 100, 100);
  window.CrashRenderProcess();
  window.CallPageFunction(1, 1, Json::Value(Json::arrayValue));
  EXPECT_EQ(nullptr, window.GetWindowHandle());
  EXPECT_FALSE(created);
  EXPECT_NE(0, window.browser_id());
}

// A popup's view waits in the temporary window and belongs to its browser
// window: the temporary window going first must not delete it, or the browser
// window deletes it a second time.
TEST(TempWindow, ParkedViewOutlivesTheTemporaryWindow) {
  testing::ScopedEnvironment environment;
  environment.Set("QT_QPA_PLATFORM", "minimal");
  int argc = 1;
  char name[] = "browser_window_test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);

  EXPECT_EQ(nullptr, TempWindowWin::GetWindowHandle());
  auto temp_window = std::make_unique<TempWindowWin>();
  QWidget* parent = TempWindowWin::GetWindowHandle();
  ASSERT_NE(nullptr, parent);
  EXPECT_FALSE(parent->isVisible());
  QPointer<QWidget> view = new QWidget(parent);
  temp_window.reset();
  EXPECT_EQ(nullptr, TempWindowWin::GetWindowHandle());
  ASSERT_FALSE(view.isNull());
  delete view.data();
}

}  // namespace
}  // namespace Corvane
