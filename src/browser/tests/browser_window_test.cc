#include "src/browser/browser_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "platform/cef/process_message.h"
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
  BrowserWindow window("zarn://classroom/index.html", nullptr, ClientHandler::Services(),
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

// The page's window calls reach the root window only once the browser
// exists; before that they are dropped, and a reply object they carry never
// answers.
class RecordingWindow : public BrowserWindow::Delegate {
 public:
  void SetWindowMode(int mode) override { calls.push_back("mode " + std::to_string(mode)); }
  void SetWindowSize(int, int, int, int, int) override { calls.push_back("size"); }
  void SetWindowSizeLimit(int, int, int, int) override { calls.push_back("limit"); }
  void ControlWindowClose(std::shared_ptr<CallMethodImpl>, bool) override {
    calls.push_back("close");
  }
  void SetUpgradeCheckCallback(std::shared_ptr<CallMethodImpl>) override {
    calls.push_back("upgrade");
  }
  std::vector<std::string> calls;
};

class SilentBrowser : public platform::cef::Browser {
 public:
  int GetIdentifier() const override { return 3; }
  void SendProcessMessageToMainFrame(const platform::cef::ProcessMessage& message) override {
    sent.push_back(message.name());
  }
  std::vector<std::string> sent;
};

TEST(BrowserWindowBeforeItsBrowser, WindowCallsAreDroppedWithoutAnswer) {
  RecordingWindow root_window;
  BrowserWindow window("zarn://classroom/index.html", &root_window, ClientHandler::Services(),
                       BrowserWindow::Events());
  auto browser = std::make_shared<SilentBrowser>();
  struct Case {
    const char* name;
    std::vector<int> items;
  } const kCases[] = {
      {"ShowWindow", {2}},
      {"SetWindowSize", {1, 2, 3, 4, 0}},
      {"SetWindowSizeLimit", {1, 2, 3, 4}},
      {"ControlWindowClose", {-1}},
  };
  for (const Case& c : kCases) {
    platform::cef::ProcessMessage message(c.name);
    for (int item : c.items)
      message.AppendInt(item);
    EXPECT_TRUE(window.handler()->OnProcessMessageReceived(browser, message)) << c.name;
  }
  EXPECT_TRUE(root_window.calls.empty());
  EXPECT_TRUE(browser->sent.empty());
  EXPECT_FALSE(window.is_closing());
  window.OnBrowserClosing();
  EXPECT_TRUE(window.is_closing());
}

TEST(RootWindowConfig, KeysOfTheWindowConfig) {
  struct Case {
    const char* text;
    WindowConfig expected;
  } const kCases[] = {
      {"", {}},
      {"not json", {}},
      {"[1, 2]", {}},
      {R"({"window_name":"side","x":10,"y":-20,"pure":true,"transparent_color":"ff00ff"})",
       {"side", true, 0, 10, -20, 0xFF00FF}},
      // A parent makes the window pure; wrong types and colours are ignored.
      {R"({"parent_window_id":2,"x":"10","pure":false,"transparent_color":"xyz"})",
       {"", true, 2, 0, 0, 0}},
      {R"({"window_name":5,"transparent_color":"1000000","parent_window_id":1.5})", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const WindowConfig config = ParseWindowConfig(c.text);
    EXPECT_EQ(c.expected.window_name, config.window_name);
    EXPECT_EQ(c.expected.pure, config.pure);
    EXPECT_EQ(c.expected.parent_window_id, config.parent_window_id);
    EXPECT_EQ(c.expected.x_offset, config.x_offset);
    EXPECT_EQ(c.expected.y_offset, config.y_offset);
    EXPECT_EQ(c.expected.transparent_color, config.transparent_color);
  }
}

TEST(RootWindowTitle, NameThenConfiguredTitleThenWindowClass) {
  EXPECT_EQ("side", ComputeWindowTitle("side", "Classroom", "marovel"));
  EXPECT_EQ("Classroom", ComputeWindowTitle("", "Classroom", "marovel"));
  EXPECT_EQ("marovel", ComputeWindowTitle("", "", "marovel"));
}

TEST(RootWindowShow, RestoringAMaximisedWindowCentresItsSize) {
  struct Case {
    int width, height;
    ScreenRect monitor;
    WindowBounds expected;
  } const kCases[] = {
      {800, 600, {0, 0, 1600, 900}, {400, 150, 800, 600}},
      {1001, 751, {0, 0, 1600, 900}, {299, 74, 1001, 751}},
      // A second screen: centred on it, in the screens' coordinates.
      {800, 600, {1600, 0, 1280, 1024}, {1840, 212, 800, 600}},
      // Larger than the screen: at its origin, cut to its size.
      {2000, 1000, {0, 0, 1600, 900}, {0, 0, 1600, 900}},
  };
  for (const Case& c : kCases) {
    const WindowBounds bounds = ComputeRecentredBounds(c.width, c.height, c.monitor);
    EXPECT_EQ(c.expected.x, bounds.x);
    EXPECT_EQ(c.expected.y, bounds.y);
    EXPECT_EQ(c.expected.width, bounds.width);
    EXPECT_EQ(c.expected.height, bounds.height);
  }
}

// A popup's view waits in the temporary window and belongs to its browser
// window: the temporary window going first must not delete it, or the browser
// window deletes it a second time.
TEST(TempWindow, ParkedViewOutlivesTheTemporaryWindow) {
  zarn_testing::ScopedEnvironment environment;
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
