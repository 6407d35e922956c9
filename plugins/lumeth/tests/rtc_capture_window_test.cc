// The RTC screen capturers' windows and the face effects in the RTC frame
// path, under Xvfb with Mesa. Windows are made on the process's one GUI
// thread before CreateRtcCapture answers and are gone, with their capturers,
// after CaptureDestroy and DestroyEngine. ctest runs each case in a process
// of its own, as the Qt application lives for the life of the process.
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QWidget>
#include <QX11Info>

#include "platform/gui_thread/gui_thread.h"
#include "platform/test_pattern/test_pattern.h"
#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "testing/support/xvfb_test_window.h"
#include "platform/base/json.h"

namespace {

namespace script = platform::media_sdk::script;
namespace gui = platform::gui_thread;

struct WindowState {
  int top_level = 0;
  int visible = 0;
};

// Counted on the GUI thread.
WindowState Windows() {
  WindowState state;
  gui::RunTaskAndWait([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      ++state.top_level;
      state.visible += widget->isVisible();
    }
  });
  return state;
}

class RtcCaptureWindowTest : public LumethPluginFixture {
 protected:
  void SetUp() override {
    // The server outlives the application, which the GUI-thread library
    // stops at exit.
    static zarn_testing::Xvfb xvfb;
    static const bool started = xvfb.Start();
    ASSERT_TRUE(started);
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    zarn_testing::KeepGlDriverLoaded();
    LumethPluginFixture::SetUp();
    script::SetFrameMode(script::FrameMode::kStepped);
  }

  Json::Value Create(const std::string& params) {
    Json::Value value;
    platform::base::ParseJson(Call("CreateRtcCapture", params).text, &value);
    return value;
  }
};

TEST_F(RtcCaptureWindowTest, WindowsExistWhenTheCreationAnswersAndGoWithTheCapturer) {
  Start();
  struct Case {
    const char* source;
    int windows;  // top-level: the window and its camera picture
    int objects;
  } const kCases[] = {{"camera", 0, 1}, {"screen", 1, 1}, {"screenWithCamera", 2, 2}};
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const Json::Value answer = Create(std::string(R"({"classType": 1, "source": ")") + c.source +
                                      R"(", "renderid": "r)" + std::to_string(++n) + "\"}");
    ASSERT_TRUE(answer["id"].isInt());
    // Checked at once: the window was made before the answer.
    const WindowState made = Windows();
    EXPECT_EQ(made.top_level, c.windows);
    EXPECT_EQ(made.visible, c.windows);
    EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), c.objects);
    const int id = answer["id"].asInt();
    ASSERT_TRUE(Call("CaptureDestroy", R"({"classType": 1, "id": )" + std::to_string(id) +
                                           ", \"camera_id\": " + std::to_string(id + 1) + "}")
                    .success);
    EXPECT_EQ(Windows().top_level, 0);
    EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 0);
  }
  // DestroyEngine with windows open leaves none, and no SDK object.
  Create(R"({"classType": 1, "source": "screen", "renderid": "w1"})");
  Create(R"({"classType": 1, "source": "screenWithCamera", "renderid": "w2"})");
  EXPECT_EQ(Windows().top_level, 3);
  ASSERT_TRUE(Call("DestroyEngine", "").success);
  EXPECT_EQ(Windows().top_level, 0);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 0);
}

TEST_F(RtcCaptureWindowTest, ScreenPixelsInTheScopeReachThePageAndAPlayer) {
  Start();
  const int id = Create(R"({"classType": 1, "source": "screen", "renderid": "sc"})")["id"].asInt();
  ASSERT_EQ(Windows().visible, 1);
  // The capture window, centred on the screen, would cover the test window
  // in the grab; and the test window does not repaint what another window
  // uncovers. So the capture window goes first, and the X server has
  // unmapped it (a round trip on Qt's connection) before the test window
  // is made.
  gui::RunTaskAndWait([] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      widget->hide();
    xcb_connection_t* connection = QX11Info::connection();
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  });
  // A window of known colours, framed: its left half lies at x 305 to 405
  // and its right half at 405 to 505, from y 225 on. The scope straddles
  // both halves.
  zarn_testing::TestWindow window;
  ASSERT_TRUE(window.Open(getenv("DISPLAY"), "rtc scope", true));
  const std::string capturer = R"({"classType": 1, "id": )" + std::to_string(id);
  ASSERT_TRUE(Call("SetScope", capturer +
                                          R"(, "x": 345, "y": 235, "width": 120, "height": 60,)"
                                          R"( "frameRate": 15})")
                  .success);
  ASSERT_TRUE(Call("SetCaptureStreamId", capturer + R"(, "streamid": "screen-s"})").success);
  ASSERT_TRUE(Call("StartPreview", capturer + "}").success);
  ASSERT_TRUE(Call("StartPush", capturer + "}").success);
  ASSERT_TRUE(Call("CreateRtcPlayer",
                   R"({"renderid": "p1", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})")
                  .success);
  const std::string player = R"({"id": )" + std::to_string(id + 1);
  ASSERT_TRUE(Call("SetPlayerStreamId", player + R"(, "streamid": "screen-s"})").success);
  ASSERT_TRUE(Call("Play", player + R"(, "streamId": "screen-s"})").success);
  ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kRtcCapture, 0, ""}, 2), 2);
  ASSERT_TRUE(host_->media().WaitForFrames("sc", 2));
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 1));
  for (const char* path : {"sc", "p1"}) {
    SCOPED_TRACE(path);
    const zarn_testing::RecordedFrame frame = host_->media().frames(path).back();
    ASSERT_GT(frame.width, 0);
    const int chroma_width = (frame.width + 1) / 2;
    const int row = (frame.height / 4) * chroma_width;
    // Red-ish on the left: a high V, a low U; blue-ish on the right: a high
    // U, a low V.
    const int left = row + chroma_width / 4;
    const int right = row + chroma_width * 3 / 4;
    EXPECT_GT(frame.v[left], 180);
    EXPECT_LT(frame.u[left], 128);
    EXPECT_GT(frame.u[right], 180);
    EXPECT_LT(frame.v[right], 128);
  }
  ASSERT_TRUE(Call("DestroyEngine", "").success);
}

// The same windows when the test's main thread runs the process's Qt
// application and makes the page calls: each window task runs at once,
// inside the call that needs it.
TEST_F(RtcCaptureWindowTest, PageCallsFromTheApplicationsOwnThread) {
  static int argc = 1;
  static char name[] = "rtc_capture_window_test";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  Start();
  struct Case {
    const char* source;
    int windows;  // top-level: the window and its camera picture
  } const kCases[] = {{"screen", 1}, {"screenWithCamera", 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const Json::Value answer = Create(std::string(R"({"classType": 1, "source": ")") + c.source +
                                      R"(", "renderid": ")" + c.source + "\"}");
    ASSERT_TRUE(answer["id"].isInt());
    const int id = answer["id"].asInt();
    EXPECT_EQ(QApplication::topLevelWidgets().size(), c.windows);
    for (QWidget* widget : QApplication::topLevelWidgets())
      EXPECT_TRUE(widget->isVisible());
    ASSERT_TRUE(Call("CaptureDestroy", R"({"classType": 1, "id": )" + std::to_string(id) +
                                           ", \"camera_id\": " + std::to_string(id + 1) + "}")
                    .success);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
    EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 0);
  }
  // DestroyEngine, and the uninitialisation, with windows open.
  Create(R"({"classType": 1, "source": "screen", "renderid": "w1"})");
  Create(R"({"classType": 1, "source": "screenWithCamera", "renderid": "w2"})");
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 3);
  ASSERT_TRUE(Call("DestroyEngine", "").success);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 0);
  ASSERT_EQ(host_->Uninitialize(), 0);
  ASSERT_EQ(host_->Initialize(), 0);
  Create(R"({"classType": 1, "source": "screenWithCamera", "renderid": "w3"})");
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 2);
  ASSERT_EQ(host_->Uninitialize(), 0);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 0);
}

// The skin-coloured disc of the camera picture: its luma spread.
double CentreVariance(const zarn_testing::RecordedFrame& frame) {
  const int cx = frame.width / 2, cy = frame.height * 6 / 10, r = frame.height / 10;
  double sum = 0, squares = 0;
  int count = 0;
  for (int y = cy - r; y < cy + r; ++y) {
    for (int x = cx - r; x < cx + r; ++x) {
      const double value = frame.y[static_cast<size_t>(y) * frame.width + x];
      sum += value;
      squares += value * value;
      ++count;
    }
  }
  const double mean = sum / count;
  return squares / count - mean * mean;
}

TEST_F(RtcCaptureWindowTest, FaceEffectsBeautifyWhatThePageSeesOnly) {
  std::vector<script::Device> devices = script::DefaultDevices();
  std::string camera_id;
  for (script::Device& device : devices) {
    if (device.type == VantorMediaSdk::DEVICE_CAMERA) {
      device.resolutions = {{640, 360, 15}};
      camera_id = device.id;
    }
  }
  script::SetDevices(devices);
  script::SetCameraFace(true);
  Start();
  ASSERT_EQ(Create(R"({"classType": 1, "source": "camera", "renderid": "t1"})")["id"], 101);
  ASSERT_TRUE(Call("SetCaptureStreamId", R"({"classType": 1, "id": 101, "streamid": "s1"})").success);
  ASSERT_TRUE(Call("StartPreview", R"({"classType": 1, "id": 101})").success);
  ASSERT_TRUE(Call("StartPush", R"({"classType": 1, "id": 101})").success);
  ASSERT_TRUE(Call("CreateRtcPlayer",
                   R"({"renderid": "p1", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})")
                  .success);
  ASSERT_TRUE(Call("SetPlayerStreamId", R"({"id": 102, "streamid": "s1", "confId": "s1"})").success);
  ASSERT_TRUE(Call("Play", R"({"id": 102, "streamId": "s1"})").success);

  // Without face effects: the noise of the face as the page and the player
  // see it (the stream's transport smooths a little of its own).
  ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kRtcCapture, 0, ""}, 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("t1", 1));
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 1));
  const double raw = CentreVariance(host_->media().frames("t1").back());
  const double raw_played = CentreVariance(host_->media().frames("p1").back());

  ASSERT_TRUE(Call("StartSenseMe", "{}").success);
  ASSERT_TRUE(Call("SetBeautifyParam", R"({"type": 2, "value": 100})").success);
  // Frames until a beautified one reaches the page; those PullFrame refuses
  // reach nobody.
  bool smoothed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!smoothed && std::chrono::steady_clock::now() < deadline) {
    const uint64_t seen = host_->media().frame_count("t1");
    ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kRtcCapture, 0, ""}, 1), 1);
    if (host_->media().frame_count("t1") > seen)
      smoothed = CentreVariance(host_->media().frames("t1").back()) * 2 < raw;
  }
  ASSERT_TRUE(smoothed);
  // The stream carries the picture after the face effects: the next frame
  // that passes the face effects reaches the player smoothed too.
  const uint64_t played = host_->media().frame_count("p1");
  bool passed = false;
  while (!passed && std::chrono::steady_clock::now() < deadline) {
    const uint64_t seen = host_->media().frame_count("t1");
    ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kRtcCapture, 0, ""}, 1), 1);
    passed = host_->media().frame_count("t1") > seen;
  }
  ASSERT_TRUE(passed);
  ASSERT_TRUE(host_->media().WaitForFrames("p1", played + 1));
  EXPECT_LT(CentreVariance(host_->media().frames("p1").back()) * 2, raw_played);
  // StopPush ends the face effects: the raw picture comes back.
  const std::vector<zarn_testing::RecordedAnswer> answers =
      host_->CallMethod("StopPush", R"({"classType": 1, "id": 101})")->answers();
  EXPECT_EQ(answers.size(), 2u);
  const uint64_t seen = host_->media().frame_count("t1");
  ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kRtcCapture, 0, ""}, 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("t1", seen + 1));
  // The camera's own picture of that frame, byte for byte (its noise
  // differs from frame to frame).
  const zarn_testing::RecordedFrame back = host_->media().frames("t1").back();
  const platform::test_pattern::PatternReading reading =
      platform::test_pattern::ReadI420(back.y.data(), back.width, back.width, back.height);
  ASSERT_TRUE(reading.found);
  platform::test_pattern::PatternSpec spec;
  spec.source = camera_id;
  spec.frame_number = reading.frame_number;
  spec.face = true;
  platform::test_pattern::I420Picture camera;
  ASSERT_TRUE(platform::test_pattern::MakeI420(spec, back.width, back.height, &camera));
  EXPECT_TRUE(back.y == camera.y);
  ASSERT_TRUE(Call("DestroyEngine", "").success);
}

TEST_F(RtcCaptureWindowTest, CollectionSinkGetsEveryPushedFrame) {
  const std::string log_path = home_.path() + "/tamsin.log";
  setenv("TAMSIN_LOG", log_path.c_str(), 1);
  auto tamsin_log = [&] {
    std::ifstream file(log_path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };
  struct Case {
    const char* name;
    const char* library;  // null: none on disk
    int code;             // 0 for a success
  } const kCases[] = {
      {"missing", nullptr, 3},
      {"without the sink getter", TAMSIN_1, 3},
      {"with it", TAMSIN_7, 0},
  };
  const std::string installed = "Tamsin/1.0.0.0/libTamsin.so";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    remove(log_path.c_str());
    remove(extensions_.Path(installed).c_str());
    if (c.library)
      CopyInto(c.library, installed);
    host_ = std::make_unique<zarn_testing::FakeExtensionHost>();
    script::Reset();
    script::SetFrameMode(script::FrameMode::kStepped);
    Start();
    const zarn_testing::RecordedAnswer answer = Call("RtcLoadCollectionEntry", "{}");
    EXPECT_EQ(answer.success ? 0 : answer.code, c.code);
    EXPECT_EQ(answer.text, "");
    const Json::Value made = Create(R"({"classType": 1, "source": "camera", "renderid": "t1"})");
    ASSERT_EQ(made["ret"], 0);
    ASSERT_TRUE(Call("StartPreview", R"({"classType": 1, "id": )" +
                                         std::to_string(made["id"].asInt()) + "}")
                    .success);
    ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kRtcCapture, 0, ""}, 2), 2);
    ASSERT_TRUE(host_->media().WaitForFrames("t1", 2));
    // The frame path hands the sink each frame before it returns.
    const std::string log = tamsin_log();
    EXPECT_EQ(log.find("sink frame ") != std::string::npos, c.code == 0) << log;
    ASSERT_TRUE(Call("DestroyEngine", "").success);
    host_.reset();
  }
  unsetenv("TAMSIN_LOG");
}

}  // namespace
