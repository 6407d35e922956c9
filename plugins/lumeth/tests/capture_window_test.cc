// The capture windows of the live screen capturers under Xvfb: made on the
// process's one GUI thread before CreateLiveCapture answers, and gone, with
// nothing of Lumeth left on that thread, after DestroyLiveCapture,
// DestroyEngine, Uninitialize and an unload.
#include "plugins/lumeth/tests/capture_window_fixture.h"
#include "testing/support/fresh_process.h"
#include "platform/base/json.h"

extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt5Core.so\n"
         "race:libQt5Gui.so\n"
         "race:libQt5Widgets.so\n"
         "race:libQt5XcbQpa.so\n"
         "race:libQt5DBus.so\n";
}

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt5Core.so\n"
         "leak:libQt5Gui.so\n"
         "leak:libQt5Widgets.so\n"
         "leak:libQt5XcbQpa.so\n"
         "leak:libQt5DBus.so\n"
         "leak:libqxcb.so\n";
}

namespace {

using namespace capture_window_test;

TEST_F(CaptureWindowTest, WindowsExistWhenTheCreationAnswersAndGoWithTheCapturer) {
  Start();
  struct Case {
    const char* source;
    bool from_ext;
    int windows;  // the capture window and its camera picture
  } const kCases[] = {
      {"camera", false, 0},          {"camera", true, 0},         {"screen", false, 1},
      {"screen", true, 0},           {"screenWithCamera", false, 2}, {"screenWithCamera", true, 2},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.source) + (c.from_ext ? " from outside" : ""));
    const std::string renderid = "r" + std::to_string(++n);
    const int id = Create(std::string(R"({"source": ")") + c.source + R"(", "renderid": ")" +
                          renderid + R"(", "is_from_ext": )" + (c.from_ext ? "true" : "false") +
                          "}");
    ASSERT_GT(id, 100);
    // Checked at once: the window was made before the answer.
    const WindowState made = Windows();
    EXPECT_EQ(made.top_level, c.windows);
    EXPECT_EQ(made.visible, c.windows);
    ASSERT_TRUE(Call("DestroyLiveCapture", "{\"id\": " + std::to_string(id) +
                                               ", \"camera_id\": " + std::to_string(id + 1) + "}")
                    .success);
    EXPECT_EQ(Windows().top_level, 0);
    EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);
  }
}

// A process that used every kind of window (the live and the RTC screen
// capturers' windows with their camera pictures, resized as a page may ask)
// and then ended the plug-in exits with 0: the GUI thread stops in
// Uninitialize, while all of Qt is still there.
TEST_F(CaptureWindowTest, AProcessThatUsedEveryWindowKindExitsCleanly) {
  zarn_testing::KeepGlDriverLoaded();
  ZARN_EXPECT_IN_A_FRESH_PROCESS({
    Start();
    const int screen = Create(R"({"source": "screen", "renderid": "a"})");
    ASSERT_GT(screen, 100);
    ASSERT_GT(Create(R"({"source": "screenWithCamera", "renderid": "b"})"), 100);
    for (const char* size : {R"("width": -1, "height": 0, "assemble": true)",
                             R"("width": 4097, "height": 3, "assemble": false)"}) {
      // Answered with code 0 through the failure path, as the page expects.
      EXPECT_EQ(Call("LiveCaptureSetWidgetSize",
                     "{\"id\": " + std::to_string(screen) + ", " + size +
                         R"(, "isFullScreen": false, "isMaxSize": false,)"
                         R"( "isResizeAndMove": false})")
                    .code,
                0);
    }
    Json::Value rtc;
    platform::base::ParseJson(
        Call("CreateRtcCapture", R"({"classType": 1, "source": "screenWithCamera", "renderid": "c"})")
            .text, &rtc);
    ASSERT_TRUE(rtc["id"].isInt());
    EXPECT_EQ(Windows().top_level, 5);
    EXPECT_EQ(host_->Uninitialize(), 0);
    EXPECT_EQ(host_->Unload(), 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
  });
}

TEST_F(CaptureWindowTest, ScreenPixelsReachThePageAndAPlayer) {
  // A window of known colours, framed so that it lies clear of the capture
  // window in the top left corner; the scope covers its red-ish left half.
  zarn_testing::TestWindow window;
  ASSERT_TRUE(window.Open(getenv("DISPLAY"), "scope", true));
  Start();
  ASSERT_EQ(Create(R"({"source": "screen", "renderid": "s1"})"), 101);
  ASSERT_EQ(Windows().visible, 1);
  // The capture window would cover the test window in the grab.
  gui::RunTaskAndWait([] { CaptureWindow()->hide(); });
  const std::string url = "rtmp://127.0.0.1/live/screen";
  ASSERT_TRUE(Call("SetLiveCaptureScope",
                   R"({"id": 101, "x": 315, "y": 235, "width": 80, "height": 60, "fps": 15})")
                  .success);
  ASSERT_TRUE(Call("SetLiveCapturePushUrls", R"({"id": 101, "url": [")" + url + "\"]}").success);
  ASSERT_TRUE(Call("LiveCapturePreviewStart", R"({"id": 101})").success);
  ASSERT_TRUE(Call("LiveCapturePushStart", R"({"id": 101})").success);
  ASSERT_TRUE(Call("CreateLivePlayer",
                   R"({"x": 0, "y": 0, "width": 320, "height": 240, "renderid": "p1"})")
                  .success);
  ASSERT_EQ(Call("SetLivePlayerUrl", R"({"id": 102, "url": ")" + url + R"(", "lineid": 0})").code,
            0);
  ASSERT_TRUE(Call("LivePlayerStart", R"({"id": 102})").success);
  ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kLiveCapture, 0, ""}, 2), 2);
  ASSERT_TRUE(host_->media().WaitForFrames("s1", 2));
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 1));
  for (const char* path : {"s1", "p1"}) {
    SCOPED_TRACE(path);
    const zarn_testing::RecordedFrame frame = host_->media().frames(path).back();
    ASSERT_GT(frame.width, 0);
    const int chroma_width = (frame.width + 1) / 2;
    const int centre = (frame.height / 4) * chroma_width + chroma_width / 2;
    // Red-ish: a high V, a low U.
    EXPECT_GT(frame.v[centre], 180);
    EXPECT_LT(frame.u[centre], 128);
  }
}

TEST_F(CaptureWindowTest, WindowOperations) {
  Start();
  ASSERT_EQ(Create(R"({"source": "screen", "renderid": "s1"})"), 101);
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})"), 102);
  // The window's place and size, set on the GUI thread.
  SetGeometry(QRect(100, 200, 800, 660));
  struct Case {
    const char* method;
    const char* params;
    bool success;
    int code;
    const char* text;
  } const kCases[] = {
      {"LiveCaptureGetPosSync", R"({"id": 101})", true, 0,
       "{\n\t\"height\" : 600,\n\t\"width\" : 800,\n\t\"x\" : 100,\n\t\"y\" : 260\n}\n"},
      {"LiveCaptureGetPosSync", R"({"id": 102})", false, -1, "widget not found"},
      {"LiveCaptureGetPosSync", R"({"id": 999})", false, 2,
       "[LiveCaptureManager::CaptureGetPosSync] capture not found"},
      {"LiveCaptureCameraMax", R"({"id": 101, "camera_max": true})", true, 0, ""},
      {"LiveCaptureCameraMax", R"({"id": 102, "camera_max": true})", false, -1, "widget not found"},
      {"LiveCaptureCameraMax", R"({"id": 101})", false, 2,
       "[LiveCaptureManager::CaptureCameraMax] param error"},
      {"LiveCaptureCameraSizeChanged", R"({"id": 101, "width": 320, "height": 240})", true, 0, ""},
      {"LiveCaptureShowNormal", R"({"id": 101, "show_normal": true})", true, 0, ""},
      {"SetCameraWidgetPosition",
       R"({"id": 102, "position": 1, "isSameWidth": true, "isAttach": true, "isResizable": true, "isMovable": true})",
       false, 0, ""},
      {"SetCameraWidgetPosition",
       R"({"id": 9, "position": 1, "isSameWidth": true, "isAttach": true, "isResizable": true, "isMovable": true})",
       false, 2, "[LiveCamtureManager::SetCameraWidgetPosition] capture not found"},
      {"LiveCaptureSetWidgetSize",
       R"({"id": 101, "width": 1, "height": 1, "isFullScreen": false, "isMaxSize": false, "isResizeAndMove": false, "assemble": false})",
       false, 0, ""},
      {"SetLiveCameraScaleable", R"({"id": 101, "scaleAble": true})", true, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    const zarn_testing::RecordedAnswer answer = Call(c.method, c.params);
    EXPECT_EQ(answer.success, c.success);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.text, c.text);
  }
  // The size property is set before its event: both are on the window.
  QSize size;
  gui::RunTaskAndWait([&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      size = widget->property("changeCameraSize").toSize();
  });
  EXPECT_EQ(size, QSize(320, 240));
  // LiveCaptureSizeChanged centres a window of 640 x (480 + 60) on its screen
  // and reports it; LiveCaptureGetPos, once the X server has placed the
  // window, reports the same place.
  ASSERT_TRUE(
      Call("LiveCaptureSizeChanged", R"({"id": 101, "width": 640, "height": 480})").success);
  Settle();
  ASSERT_TRUE(Call("LiveCaptureGetPos", R"({"id": 101})").success);
  const std::vector<Json::Value> positions = WaitForEvents("CapturePos", 2);
  ASSERT_EQ(positions.size(), 2u);
  for (const Json::Value& position : positions) {
    EXPECT_EQ(position["x"], 320);
    EXPECT_EQ(position["y"], 242 + 60);
    EXPECT_EQ(position["width"], 640);
    EXPECT_EQ(position["height"], 480);
    EXPECT_EQ(position["id"], 101);
  }
}

TEST_F(CaptureWindowTest, ACameraDestroyedAloneLeavesItsWindowFirst) {
  Start();
  ASSERT_EQ(Create(R"({"source": "screenWithCamera", "renderid": "s1"})"), 101);
  auto wraps_gone = [&] {
    int count = 0;
    for (const std::string& line : LogTexts())
      count += line == "[LiveCaptureWrap::~LiveCaptureWrap]";
    return count;
  };
  // Only the camera: the window stays, and has let go of it, so the camera's
  // wrap goes with its destroy.
  ASSERT_TRUE(Call("DestroyLiveCapture", R"({"id": 999, "camera_id": 102})").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 1);
  EXPECT_EQ(Windows().top_level, 2);
  EXPECT_EQ(wraps_gone(), 1);
  ASSERT_TRUE(Call("DestroyLiveCapture", R"({"id": 101})").success);
  EXPECT_EQ(Windows().top_level, 0);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);
  EXPECT_EQ(wraps_gone(), 2);
}

TEST_F(CaptureWindowTest, ShutdownWithWindowsOpenLeavesNone) {
  Start();
  ASSERT_GT(Create(R"({"source": "screen", "renderid": "s1"})"), 100);
  ASSERT_GT(Create(R"({"source": "screenWithCamera", "renderid": "s2"})"), 100);
  ASSERT_EQ(Windows().top_level, 3);
  // Frames flow while the windows are open.
  ASSERT_TRUE(Call("LiveCapturePreviewStart", R"({"id": 101})").success);
  ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kLiveCapture, 0, ""}, 2), 2);
  ASSERT_TRUE(host_->media().WaitForFrames("s1", 2));
  ASSERT_TRUE(Call("DestroyEngine", "").success);
  EXPECT_EQ(Windows().top_level, 0);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);

  ASSERT_EQ(host_->Uninitialize(), 0);
  ASSERT_EQ(host_->Initialize(), 0);
  ASSERT_GT(Create(R"({"source": "screen", "renderid": "s3"})"), 100);
  ASSERT_EQ(Windows().top_level, 1);
  ASSERT_EQ(host_->Uninitialize(), 0);
  EXPECT_EQ(Windows().top_level, 0);
}

TEST_F(CaptureWindowTest, UnloadedLumethLeavesTheGuiThreadLibraryAndComesBack) {
  Start();
  ASSERT_GT(Create(R"({"source": "screen", "renderid": "s1"})"), 100);
  ASSERT_EQ(Windows().top_level, 1);
  ASSERT_EQ(host_->Uninitialize(), 0);
  ASSERT_EQ(host_->Unload(), 0);
#if !defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime keeps an unloaded library mapped.
  EXPECT_FALSE(Mapped("libLumeth.so"));
#endif
  EXPECT_TRUE(Mapped("libgui_thread.so"));
  EXPECT_EQ(Windows().top_level, 0);

  host_ = std::make_unique<zarn_testing::FakeExtensionHost>();
  Start();
  ASSERT_GT(Create(R"({"source": "screen", "renderid": "s1"})"), 100);
  EXPECT_EQ(Windows().visible, 1);
}

TEST_F(CaptureWindowTest, PageCallsFromTheApplicationsOwnThread) {
  static int argc = 1;
  static char name[] = "capture_window_test";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  Start();
  // On the GUI thread the window is made at once, inside the call.
  ASSERT_GT(Create(R"({"source": "screen", "renderid": "s1"})"), 100);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 1);
  ASSERT_TRUE(Call("DestroyLiveCapture", R"({"id": 101})").success);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
  ASSERT_GT(Create(R"({"source": "screenWithCamera", "renderid": "s2"})"), 100);
  ASSERT_EQ(host_->Uninitialize(), 0);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
}

}  // namespace
