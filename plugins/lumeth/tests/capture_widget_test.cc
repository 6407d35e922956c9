// The capture window and its camera picture as the user and the pages drive
// them, under Xvfb with one screen (the README says why not two): synthesised
// mouse and key events on the GUI thread, the scopes the simulated SDK
// receives, the page events and the records queued for crash recovery.
#include <chrono>
#include <future>
#include <thread>

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "plugins/lumeth/tests/capture_window_fixture.h"

namespace {

using namespace capture_window_test;

constexpr char kScreen[] = R"({"source": "screen", "renderid": "s1"})";
constexpr char kScreenWithCamera[] = R"({"source": "screenWithCamera", "renderid": "s1"})";

class CaptureWidgetTest : public CaptureWindowTest {
 protected:
  // The page events raised through ScreenWidgetDataReport, by event_name.
  int WidgetEvents(const std::string& event_name) {
    int count = 0;
    for (const Json::Value& data : Events("ScreenWidgetDataReport"))
      count += data["event_name"] == event_name;
    return count;
  }
  // The recovery records of |method| written so far.
  std::vector<std::string> Records(const std::string& method) {
    std::vector<std::string> found;
    for (const auto& row : host_->recovery().store("live")->rows()) {
      if (row.first == "vmExt_" + method)
        found.push_back(row.second);
    }
    return found;
  }
  // Waits until the store holds |count| records of |method|.
  std::vector<std::string> WaitForRecords(const std::string& method, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::string> found = Records(method);
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline)
        return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Whether the store comes to hold exactly one record of |method|, |data|.
  bool WaitForRecord(const std::string& method, const std::string& data) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const std::vector<std::string> found = Records(method);
      if (found == std::vector<std::string>{data})
        return true;
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  QRect Geometry() {
    Settle();
    QRect geometry;
    gui::RunTaskAndWait([&] { geometry = CaptureWindow()->geometry(); });
    return geometry;
  }
  // The capture region: the label's inner area in global coordinates.
  QRect LabelInner() {
    QRect inner;
    gui::RunTaskAndWait([&] {
      QWidget* label = CaptureWindow()->findChild<QWidget*>("lable_screen");
      inner = QRect(label->mapToGlobal(QPoint(0, 0)) + QPoint(2, 2), label->size() - QSize(4, 4));
    });
    return inner;
  }
  static std::string ScopeText(const QRect& r) {
    return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " +
           std::to_string(r.width()) + " " + std::to_string(r.height()) + " 15";
  }
  void Key(int key) {
    gui::RunTaskAndWait([&] {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QCoreApplication::sendEvent(CaptureWindow(), &press);
    });
    Settle();
  }
  void Click(const char* button) {
    gui::RunTaskAndWait([&] { CaptureWindow()->findChild<QPushButton*>(button)->click(); });
    Settle();
  }
  void Command(const std::string& method, const std::string& params) {
    ASSERT_TRUE(Call(method, params).success) << method;
    gui::RunTaskAndWait([] {});  // the posted command has been handled
    Settle();
  }
};

TEST_F(CaptureWidgetTest, CornerDragsResizeIn16To9AndKeepTheOppositeCorner) {
  Start();
  ASSERT_GT(Create(kScreen), 100);
  struct Case {
    const char* name;
    bool title;  // the corner lies on the title bar, else on the screen label
    int corner;
    int travel;  // horizontal, towards the outside of the corner
    int width;   // expected
  } const kCases[] = {
      {"bottom right to 1000", false, 3, 1000 - 768, 1000},
      {"bottom left", false, 2, 100, 868},
      {"top left", true, 0, 50, 818},
      {"top right", true, 1, 10, 778},
      {"inwards stops at the minimum width + 50", false, 3, -2000, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const QRect start(200, 300, 768, 492);
    SetGeometry(start);
    int minimum = 0;
    gui::RunTaskAndWait([&] {
      QWidget* window = CaptureWindow();
      minimum = window->minimumWidth();
      QWidget* target = window->findChild<QWidget*>(c.title ? "titleWidget" : "lable_screen");
      const int w = target->width(), h = target->height();
      const QPoint from = c.corner == 0   ? QPoint(2, 2)
                          : c.corner == 1 ? QPoint(w - 3, 2)
                          : c.corner == 2 ? QPoint(2, h - 3)
                                          : QPoint(w - 3, h - 3);
      const int outwards = (c.corner == 1 || c.corner == 3) ? c.travel : -c.travel;
      SendMouse(target, QEvent::MouseMove, from, Qt::NoButton);
      Drag(target, from, QPoint(outwards, 0));
    });
    const QRect now = Geometry();
    const int width = c.width > 0 ? c.width : minimum + 50;
    EXPECT_EQ(now.width(), width);
    EXPECT_EQ(now.height(), width * 180 / 320 + 60);
    const QPoint kept = c.corner == 0   ? start.bottomRight()
                        : c.corner == 1 ? start.bottomLeft()
                        : c.corner == 2 ? start.topRight()
                                        : start.topLeft();
    const QPoint now_kept = c.corner == 0   ? now.bottomRight()
                            : c.corner == 1 ? now.bottomLeft()
                            : c.corner == 2 ? now.topRight()
                                            : now.topLeft();
    EXPECT_EQ(now_kept, kept);
    // The SDK's last scope is the new capture region.
    ASSERT_FALSE(SdkCalls("SetScope").empty());
    EXPECT_EQ(SdkCalls("SetScope").back(), ScopeText(LabelInner()));
  }
}

TEST_F(CaptureWidgetTest, ATitleDragMovesTheScopeOnceAndStopsAtTheScreenEdges) {
  Start();
  ASSERT_GT(Create(kScreen), 100);
  SetGeometry(QRect(200, 300, 768, 492));
  gui::RunTaskAndWait([] {
    QWidget* title = CaptureWindow()->findChild<QWidget*>("titleWidget");
    SendMouse(title, QEvent::MouseMove, QPoint(300, 30), Qt::NoButton);
  });
  const size_t before = SdkCalls("SetScope").size();
  gui::RunTaskAndWait([] {
    QWidget* title = CaptureWindow()->findChild<QWidget*>("titleWidget");
    Drag(title, QPoint(300, 30), QPoint(40, 25));
  });
  EXPECT_EQ(Geometry(), QRect(240, 325, 768, 492));
  // The one-pixel step and the move: one scope each.
  ASSERT_EQ(SdkCalls("SetScope").size(), before + 2);
  EXPECT_EQ(SdkCalls("SetScope").back(), ScopeText(LabelInner()));
  // Far beyond the top left of screen 0: the window stops at its edges.
  gui::RunTaskAndWait([] {
    QWidget* title = CaptureWindow()->findChild<QWidget*>("titleWidget");
    Drag(title, QPoint(300, 30), QPoint(-5000, -5000));
  });
  EXPECT_EQ(Geometry().topLeft(), QPoint(0, 0));
  gui::RunTaskAndWait([] {
    QWidget* title = CaptureWindow()->findChild<QWidget*>("titleWidget");
    Drag(title, QPoint(300, 30), QPoint(0, 5000));
  });
  EXPECT_EQ(Geometry().bottom(), 1023);
}

TEST_F(CaptureWidgetTest, FullScreenEscapeAndTheUsersClose) {
  Start();
  ASSERT_GT(Create(kScreen), 100);
  SetGeometry(QRect(200, 300, 768, 492));
  // Escape outside full screen does nothing.
  Key(Qt::Key_Escape);
  EXPECT_EQ(Geometry(), QRect(200, 300, 768, 492));
  // Full screen twice (the button, then the page) raises the event once.
  Click("button_screenShot");
  Command("LiveCaptureShowNormal", R"({"id": 101, "show_normal": false})");
  EXPECT_EQ(Geometry(), QRect(0, 0, 1280, 1024));
  EXPECT_EQ(WaitForEvents("ScreenWidgetDataReport", 1).size(), 1u);
  EXPECT_EQ(WidgetEvents("full_screen_button"), 1);
  ASSERT_EQ(Call("LiveCaptureGetPosSync", R"({"id": 101})").text,
            "{\n\t\"height\" : 1024,\n\t\"width\" : 1280,\n\t\"x\" : 0,\n\t\"y\" : 0\n}\n");
  EXPECT_EQ(SdkCalls("SetScope").back(), ScopeText(LabelInner()));
  // The store keeps the latest state, one record.
  EXPECT_TRUE(WaitForRecord("EXTENSIONSCREENFULLORNORMAL", "{\"value\":\"1\"}"));
  // Escape leaves it, back to the normal geometry.
  Key(Qt::Key_Escape);
  EXPECT_EQ(Geometry(), QRect(200, 300, 768, 492));
  EXPECT_TRUE(WaitForRecord("EXTENSIONSCREENFULLORNORMAL", "{\"value\":\"0\"}"));
  // The user cannot close the window; the close rule removes it.
  bool closed = true;
  gui::RunTaskAndWait([&] { closed = CaptureWindow()->close(); });
  EXPECT_FALSE(closed);
  EXPECT_EQ(Windows().visible, 1);
  ASSERT_TRUE(Call("DestroyLiveCapture", R"({"id": 101})").success);
  EXPECT_EQ(Windows().top_level, 0);
}

TEST_F(CaptureWidgetTest, MaximiseAndRestore) {
  Start();
  ASSERT_GT(Create(kScreen), 100);
  SetGeometry(QRect(200, 300, 768, 492));
  Click("widget_normal");
  EXPECT_EQ(Geometry(), QRect(0, 0, 1280, 1024));
  Click("widget_normal");
  EXPECT_EQ(Geometry(), QRect(200, 300, 768, 492));
  WaitForEvents("ScreenWidgetDataReport", 2);
  EXPECT_EQ(WidgetEvents("max_button"), 1);
  EXPECT_EQ(WidgetEvents("reduction_button"), 1);
  // Maximised and full screen: the scope reaches over where the title bar
  // was.
  Click("widget_normal");
  Command("LiveCaptureShowNormal", R"({"id": 101, "show_normal": false})");
  const QRect label = LabelInner();
  EXPECT_EQ(SdkCalls("SetScope").back(),
            ScopeText(QRect(label.x(), label.y() - 60, label.width(), label.height() + 60)));
}

TEST_F(CaptureWidgetTest, CameraControls) {
  Start();
  ASSERT_GT(Create(kScreenWithCamera), 100);
  QSize camera;
  gui::RunTaskAndWait([&] {
    ASSERT_TRUE(CameraPicture());
    EXPECT_TRUE(CameraPicture()->isVisible());
    camera = CameraPicture()->size();
  });
  EXPECT_EQ(camera, QSize(320, 180));
  // The camera preview fills the camera picture.
  ASSERT_FALSE(SdkCalls("SetPreviewpos").empty());
  EXPECT_EQ(SdkCalls("SetPreviewpos").back(), "set 0 0 320 180");
  // Size list row 1.
  gui::RunTaskAndWait([&] {
    CaptureWindow()->findChild<QPushButton*>("button_maxCamera")->click();
    QListWidget* list = CaptureWindow()->findChild<QListWidget*>();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->currentRow(), 0);
    list->setCurrentRow(1);
    camera = CameraPicture()->size();
  });
  EXPECT_EQ(camera, QSize(640, 360));
  EXPECT_EQ(SdkCalls("SetPreviewpos").back(), "set 0 0 640 360");
  WaitForEvents("ScreenWidgetDataReport", 1);
  bool chosen = false;
  for (const Json::Value& data : Events("ScreenWidgetDataReport"))
    chosen = chosen || (data["event_name"] == "choose_camera_button" && data["choose_size"] == 1);
  EXPECT_TRUE(chosen);
  // Not resizable: the list does not open and the button forbids.
  ASSERT_EQ(Call("SetCameraWidgetPosition",
                 R"({"id": 101, "position": 3, "isSameWidth": false, "isAttach": true, "isResizable": false, "isMovable": true})")
                .code,
            0);
  gui::RunTaskAndWait([&] {
    QPushButton* button = CaptureWindow()->findChild<QPushButton*>("button_maxCamera");
    button->click();
    EXPECT_FALSE(CaptureWindow()->findChild<QListWidget*>()->isVisible());
    EXPECT_EQ(button->cursor().shape(), Qt::ForbiddenCursor);
    // Position 3: the bottom right corner of the capture region.
    QWidget* label = CaptureWindow()->findChild<QWidget*>("lable_screen");
    const QRect region(label->mapToGlobal(QPoint(0, 0)), label->size());
    EXPECT_EQ(CameraPicture()->geometry().bottomRight(), region.bottomRight());
  });
  // The camera off and on again.
  gui::RunTaskAndWait([&] {
    CaptureWindow()->findChild<QPushButton*>("button_openCamera")->click();
    EXPECT_FALSE(CameraPicture()->isVisible());
  });
  EXPECT_EQ(SdkCalls("PreviewStop").size(), 1u);
  WaitForEvents("ScreenWidgetDataReport", 2);
  EXPECT_EQ(WidgetEvents("close_camera_button"), 1);
}

// The camera picture places its preview under the manager's renderid lock on
// the GUI thread; a destroy on a page thread meanwhile never waits for the
// GUI thread while it holds that lock.
TEST_F(CaptureWidgetTest, ADestroyDuringPreviewPlacementsDoesNotDeadlock) {
  Start();
  ASSERT_GT(Create(kScreenWithCamera), 100);
  const size_t placements = SdkCalls("SetPreviewpos").size();
  // Queued on the GUI thread: a run of resizes, each placing the preview.
  ASSERT_TRUE(gui::PostTask([] {
    QWidget* camera = CameraPicture();
    for (int i = 0; camera && i < 200; ++i)
      camera->resize(320 + i % 2, 180);
  }));
  std::promise<bool> destroyed;
  std::future<bool> done = destroyed.get_future();
  std::thread page([&] {
    destroyed.set_value(
        Call("DestroyLiveCapture", R"({"id": 101, "camera_id": 102})").success);
  });
  const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(finished);
  if (!finished) {
    // A deadlock: the process cannot go on.
    std::abort();
  }
  page.join();
  EXPECT_TRUE(done.get());
  EXPECT_GT(SdkCalls("SetPreviewpos").size(), placements);
  EXPECT_EQ(Windows().top_level, 0);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);
}

TEST_F(CaptureWidgetTest, TheTitleBarShowsTheCapturersVolume) {
  Start();
  ASSERT_GT(Create(kScreen), 100);
  ASSERT_TRUE(script::InjectVolume({script::ObjectKind::kLiveCapture, 0, ""}, 42));
  QString text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text != "42dB" && std::chrono::steady_clock::now() < deadline) {
    gui::RunTaskAndWait(
        [&] { text = CaptureWindow()->findChild<QLabel*>("label_volume")->text(); });
    if (text != "42dB")
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(text, "42dB");
}

TEST_F(CaptureWidgetTest, WithoutACameraThereAreNoCameraButtonsAndNoCameraCommands) {
  Start();
  ASSERT_GT(Create(kScreen), 100);
  const QRect before = Geometry();
  Command("LiveCaptureCameraMax", R"({"id": 101, "camera_max": true})");
  Command("LiveCaptureCameraSizeChanged", R"({"id": 101, "width": 640, "height": 360})");
  gui::RunTaskAndWait([] {
    EXPECT_FALSE(CaptureWindow()->findChild<QWidget*>("button_maxCamera"));
    EXPECT_FALSE(CaptureWindow()->findChild<QWidget*>("button_openCamera"));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 1);
  });
  EXPECT_EQ(Geometry(), before);
  // Nothing reached the page either: a later event proves it.
  Command("LiveCaptureGetPos", R"({"id": 101})");
  WaitForEvents("CapturePos", 1);
  EXPECT_TRUE(Events("CameraSizeChanged").empty());
  EXPECT_TRUE(Events("ScreenWidgetDataReport").empty());
}

TEST_F(CaptureWidgetTest, ResizeAndCentreClampsAndGivesTheSameScopeOnce) {
  Start();
  ASSERT_GT(Create(kScreen), 100);
  Command("LiveCaptureSizeChanged", R"({"id": 101, "width": 640, "height": 360})");
  const size_t scopes = SdkCalls("SetScope").size();
  EXPECT_EQ(Geometry(), QRect((1280 - 640) / 2, (1024 - 420) / 2, 640, 420));
  EXPECT_EQ(SdkCalls("SetScope").back(), ScopeText(LabelInner()));
  // The same size again: the same scope, which reaches the SDK once.
  Command("LiveCaptureSizeChanged", R"({"id": 101, "width": 640, "height": 360})");
  ASSERT_EQ(WaitForEvents("CapturePos", 2).size(), 2u);
  EXPECT_EQ(SdkCalls("SetScope").size(), scopes);
  // Sizes beyond the desktop, or negative, stay within it.
  Command("LiveCaptureSizeChanged", R"({"id": 101, "width": 100000, "height": 2147483647})");
  EXPECT_EQ(Geometry(), QRect(0, 0, 1280, 1024));
  Command("LiveCaptureSizeChanged", R"({"id": 101, "width": -5, "height": -5})");
  const QRect small = Geometry();
  EXPECT_GT(small.width(), 0);
  EXPECT_GT(small.height(), 60);
}

// The store replaces a key's row, so a screen recorded on every paint would
// still show one row: what counts is how often the record was written.
TEST_F(CaptureWidgetTest, TheFirstPaintRecordsTheScreenOnce) {
  Start();
  ASSERT_GT(Create(kScreen), 100);
  // The first paint comes once the X server has exposed the window.
  ASSERT_EQ(WaitForRecords("EXTENSIONSCREENNUM", 1).size(), 1u);
  zarn_testing::FakeRecoveryStore* store = host_->recovery().store("live");
  for (int i = 0; i < 3; ++i)
    gui::RunTaskAndWait([] { CaptureWindow()->repaint(); });
  // A later record proves that the repaints queued no second one: the writer
  // keeps the order of the records.
  Command("LiveCaptureShowNormal", R"({"id": 101, "show_normal": false})");
  WaitForRecords("EXTENSIONSCREENFULLORNORMAL", 1);
  EXPECT_EQ(store->writes("vmExt_EXTENSIONSCREENNUM"), 1u);
  const std::vector<std::string> records = Records("EXTENSIONSCREENNUM");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], "{\n\t\"scenenum\" : 0\n}\n");
}

// A window made again after a crash comes back on its recorded screen in
// its recorded state; a screen this machine no longer has counts as the
// default one.
TEST_F(CaptureWidgetTest, ARecoveredWindowComesBackWhereItWas) {
  struct Case {
    const char* name;
    const char* screen;  // the EXTENSIONSCREENNUM record, or null
    const char* state;   // the EXTENSIONSCREENFULLORNORMAL record, or null
    const char* position;
  } const kCases[] = {
      {"full screen on screen 0", R"({"scenenum": 0})", R"({"value":"1"})",
       "{\n\t\"height\" : 1024,\n\t\"width\" : 1280,\n\t\"x\" : 0,\n\t\"y\" : 0\n}\n"},
      {"full screen on a screen that is gone", R"({"scenenum": 3})", R"({"value":"1"})",
       "{\n\t\"height\" : 1024,\n\t\"width\" : 1280,\n\t\"x\" : 0,\n\t\"y\" : 0\n}\n"},
      {"full screen without a screen", nullptr, R"({"value":"1"})",
       "{\n\t\"height\" : 1024,\n\t\"width\" : 1280,\n\t\"x\" : 0,\n\t\"y\" : 0\n}\n"},
      {"normal, centred on screen 0", R"({"scenenum": 0})", R"({"value":"0"})",
       "{\n\t\"height\" : 492,\n\t\"width\" : 768,\n\t\"x\" : 256,\n\t\"y\" : 296\n}\n"},
      {"normal on a screen that is gone", R"({"scenenum": 7})", R"({"value":"0"})",
       "{\n\t\"height\" : 432,\n\t\"width\" : 768,\n\t\"x\" : 0,\n\t\"y\" : 60\n}\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    host_ = std::make_unique<zarn_testing::FakeExtensionHost>();
    Start();
    std::vector<std::pair<std::string, std::string>> records = {
        {"vmExt_CreateLiveCapture_300", kScreen},
        {"vmExt_SetLiveCaptureRenderId_300", R"({"id": 300, "renderid": "s1"})"}};
    if (c.screen)
      records.emplace_back("vmExt_EXTENSIONSCREENNUM", c.screen);
    if (c.state)
      records.emplace_back("vmExt_EXTENSIONSCREENFULLORNORMAL", c.state);
    for (const auto& record : records) {
      host_->recovery().store("live")->Save(record.first.c_str(),
                                            static_cast<int>(record.first.size()),
                                            record.second.c_str(),
                                            static_cast<int>(record.second.size()));
    }
    host_->recovery().StartRecovery("live");
    // Held until the replay has ended, which makes the screen capturer's
    // window on the GUI thread: seconds under a sanitizer on a loaded
    // machine, so the bound is wider than a plain call's.
    ASSERT_TRUE(host_->CallMethod("GetLiveSdkVersion", "{}")->First(std::chrono::seconds(60)).success);
    Settle();
    EXPECT_EQ(Call("LiveCaptureGetPosSync", R"({"id": 300})").text, c.position);
    ASSERT_EQ(host_->Uninitialize(), 0);
    ASSERT_EQ(host_->Unload(), 0);
  }
}

}  // namespace
