// One classroom's RTC run through the real libLumeth.so, libVantorMedia.so
// and libWystan.so in a temp extension tree, under Xvfb with Mesa: a
// beautified push and its player, a publisher stall, the periodic reports,
// snapshots and side information, the shared capturer beside the heartbeat,
// the end of the face effects, screen capturers with their windows and the
// camera-head combination, and a shutdown that leaves nothing behind. The
// model file and the probe lie in the program folder, as the build puts
// them beside every test program.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QWidget>
#include <QX11Info>

#include "platform/gui_thread/gui_thread.h"
#include "platform/media_sdk/vantor_media_sdk.h"
#include "platform/os/folders.h"
#include "platform/test_pattern/test_pattern.h"
#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "testing/support/process_probe.h"
#include "testing/support/xvfb_test_window.h"
#include "platform/base/json.h"
#include "testing/support/wait_until.h"

namespace {

namespace script = platform::media_sdk::script;
namespace pattern = platform::test_pattern;
namespace gui = platform::gui_thread;
using std::chrono::milliseconds;

constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 360;

class CountingProbe : public zarn::extension::IExtensionHeartBeatCallback {
 public:
  void OnHeartBeat() override { ++answers; }
  std::atomic<int> answers{0};
};

int TopLevelWindows() {
  int count = 0;
  gui::RunTaskAndWait([&] { count = QApplication::topLevelWidgets().size(); });
  return count;
}

int CountThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name)
      ++count;
  }
  closedir(tasks);
  return count;
}

// The luma spread of the face in the camera picture (the skin-coloured
// disc in its middle).
double FaceVariance(const uint8_t* y, int stride, int width, int height) {
  const int cx = width / 2, cy = height * 6 / 10, r = height / 10;
  double sum = 0, squares = 0;
  int count = 0;
  for (int row = cy - r; row < cy + r; ++row) {
    for (int x = cx - r; x < cx + r; ++x) {
      const double value = y[static_cast<size_t>(row) * stride + x];
      sum += value;
      squares += value * value;
      ++count;
    }
  }
  const double mean = sum / count;
  return squares / count - mean * mean;
}

double FaceVariance(const zarn_testing::RecordedFrame& frame) {
  return FaceVariance(frame.y.data(), frame.width, frame.width, frame.height);
}

// A thread that was joined can stay listed for a moment, until the kernel has
// reaped it: counts are waited for, within a bound.
template <typename Count>
bool CountBecomes(Count count, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count() != expected) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

class RtcClassroomRun : public LumethPluginFixture {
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

  Json::Value Parse(const std::string& text) {
    Json::Value value;
    platform::base::ParseJson(text, &value);
    return value;
  }
  std::vector<Json::Value> Events(const std::string& name) {
    std::vector<Json::Value> found;
    for (const zarn_testing::RecordedEvent& event : host_->events().events()) {
      if (Parse(event.event)["event_name"] == name)
        found.push_back(Parse(event.data));
    }
    return found;
  }
  std::vector<Json::Value> WaitForEvents(const std::string& name, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto found = Events(name);
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline)
        return found;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  std::vector<std::string> PlayStatuses() {
    std::vector<std::string> codes;
    for (const Json::Value& event : Events("OnRtcPlayStatus"))
      codes.push_back(event["errorcode"].asString());
    return codes;
  }
  // Delivers frames of |target| one at a time until one more reaches the
  // page under |path|: while the face effects run, a frame they have nothing
  // beautified for reaches nobody. A capturer hands its frame to the page
  // before DeliverFrames returns.
  bool NextFrame(const script::Target& target, const std::string& path) {
    const uint64_t seen = host_->media().frame_count(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (script::DeliverFrames(target, 1) != 1)
        return false;
      if (host_->media().frame_count(path) > seen)
        return true;
    }
    return false;
  }
  // The snapshot file once it is written whole, decoded.
  bool WaitForJpeg(const std::string& path, zarn_testing::RgbPicture* picture) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (zarn_testing::DecodeJpegFile(path, picture))
        return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }
  static pattern::PatternReading ReadRecorded(const zarn_testing::RecordedFrame& frame) {
    return pattern::ReadI420(frame.y.data(), frame.width, frame.width, frame.height);
  }
  static pattern::PatternReading ReadPicture(const zarn_testing::RgbPicture& picture) {
    // The code is black and white: the reader's byte order does not matter.
    return pattern::ReadRgb24(picture.rgb.data(), picture.width * 3, picture.width,
                              picture.height);
  }
};

TEST_F(RtcClassroomRun, PushPlaySnapshotsSharedCapturerScreensAndShutdown) {
  // The application's threads and the sanitizer's helper start once per
  // process: start them before counting threads.
  std::thread([] {}).join();
  gui::RunTaskAndWait([] {
    QWidget widget;
    widget.show();
    QCoreApplication::processEvents();
  });

  std::vector<script::Device> devices = script::DefaultDevices();
  std::string camera_id;
  for (script::Device& device : devices) {
    if (device.type == VantorMediaSdk::DEVICE_CAMERA) {
      device.resolutions = {{kCameraWidth, kCameraHeight, 15}};
      camera_id = device.id;
    }
  }
  script::SetDevices(devices);
  script::SetCameraFace(true);
  // The camera's own picture, the measure of the face effects.
  pattern::PatternSpec camera_spec;
  camera_spec.source = camera_id;
  camera_spec.face = true;
  pattern::I420Picture camera_picture;
  ASSERT_TRUE(pattern::MakeI420(camera_spec, kCameraWidth, kCameraHeight, &camera_picture));
  const double raw = FaceVariance(camera_picture.y.data(), camera_picture.y_stride(),
                                  kCameraWidth, kCameraHeight);
  const int threads_before = zarn_testing::ThreadCount();
  Start();
  VantorMediaSdk::SetStatisticsInterval(0.2f);
  const script::Target capture{script::ObjectKind::kRtcCapture, 0, ""};

  // 1. A beautified push.
  EXPECT_EQ(Call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "t1"})")
                .text,
            "{\n\t\"id\" : 101,\n\t\"ret\" : 0\n}\n");
  ASSERT_TRUE(Call("StartSenseMe", "{}").success);
  ASSERT_TRUE(Call("SetBeautifyParam", R"({"type": 2, "value": 100})").success);
  ASSERT_TRUE(Call("SetCaptureStreamId", R"({"classType": 1, "id": 101, "streamid": "s1"})").success);
  EXPECT_EQ(script::CurrentState().conf_id, "s1");
  EXPECT_EQ(script::CurrentState().user_role, 1);
  ASSERT_TRUE(Call("StartPreview", R"({"classType": 1, "id": 101})").success);
  ASSERT_TRUE(Call("StartPush", R"({"classType": 1, "id": 101})").success);
  // Frames until a beautified one reaches the page; those the face effects
  // hold back reach nobody.
  bool smoothed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!smoothed && std::chrono::steady_clock::now() < deadline) {
    const uint64_t seen = host_->media().frame_count("t1");
    ASSERT_EQ(script::DeliverFrames(capture, 1), 1);
    if (host_->media().frame_count("t1") > seen)
      smoothed = FaceVariance(host_->media().frames("t1").back()) * 2 < raw;
  }
  ASSERT_TRUE(smoothed);
  EXPECT_EQ(ReadRecorded(host_->media().frames("t1").back()).source_hash,
            pattern::SourceHash(camera_id));

  // 2. Its player.
  EXPECT_EQ(Call("CreateRtcPlayer",
                 R"({"renderid": "p1", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})")
                .text,
            "{\n\t\"id\" : 102,\n\t\"ret\" : 0\n}\n");
  ASSERT_TRUE(Call("SetPlayerStreamId", R"({"id": 102, "streamid": "s1", "confId": "s1"})").success);
  ASSERT_TRUE(Call("Play", R"({"id": 102, "streamId": "s1"})").success);
  ASSERT_FALSE(PlayStatuses().empty());
  EXPECT_EQ(PlayStatuses()[0], "1999");
  // The stream carries the beautified picture.
  ASSERT_TRUE(NextFrame(capture, "t1"));
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 1));
  ASSERT_EQ(host_->media().frame_count("p1"), 1u);
  {
    const zarn_testing::RecordedFrame played = host_->media().frames("p1").back();
    const pattern::PatternReading reading = ReadRecorded(played);
    ASSERT_TRUE(reading.found);
    EXPECT_EQ(reading.source_hash, pattern::SourceHash(camera_id));
    EXPECT_EQ(reading.frame_number, ReadRecorded(host_->media().frames("t1").back()).frame_number);
    EXPECT_LT(FaceVariance(played) * 2, raw);
  }
  ASSERT_EQ(WaitForEvents("OnRtcPlayStatus", 3).size(), 3u);
  EXPECT_EQ(PlayStatuses(), (std::vector<std::string>{"1999", "2004", "2007"}));

  // A stall of 700 ms: one frame gap and one buffer pair around it. The
  // statuses and gaps before it are counted once the frame before it has been
  // played and an event after it has come: the player's events come in order.
  // (On a slow machine the wait for that frame may be a gap of its own.)
  script::SetSilenceTimeout(milliseconds(400));
  const uint64_t played = host_->media().frame_count("p1");
  ASSERT_TRUE(NextFrame(capture, "t1"));
  ASSERT_TRUE(host_->media().WaitForFrames("p1", played + 1));
  const script::Target player{script::ObjectKind::kRtcPlayer, 0, ""};
  ASSERT_TRUE(script::InjectSideInfo(player, "before"));
  ASSERT_EQ(WaitForEvents("OnRtcRecvMediaSideInfo", 1).size(), 1u);
  const size_t statuses_before_stall = PlayStatuses().size();
  const size_t gaps_before_stall = Events("VideoFrameInterval").size();
  ASSERT_TRUE(script::StallSource(capture, milliseconds(700)));
  ASSERT_TRUE(NextFrame(capture, "t1"));
  ASSERT_TRUE(host_->media().WaitForFrames("p1", played + 2));
  script::SetSilenceTimeout(std::chrono::hours(1));
  const std::vector<Json::Value> gaps =
      WaitForEvents("VideoFrameInterval", gaps_before_stall + 1);
  ASSERT_EQ(gaps.size(), gaps_before_stall + 1);
  EXPECT_GE(gaps.back()["video_ifg"].asInt64(), 601);
  // The resumption was reported before the frame that ended the stall was
  // handed on; a later event proves nothing follows it.
  ASSERT_TRUE(script::InjectSideInfo(player, "after"));
  ASSERT_EQ(WaitForEvents("OnRtcRecvMediaSideInfo", 2).size(), 2u);
  const std::vector<std::string> statuses = PlayStatuses();
  EXPECT_EQ(std::vector<std::string>(statuses.begin() + statuses_before_stall, statuses.end()),
            (std::vector<std::string>{"2005", "2006"}));

  // The periodic reports: the capturer's statistics from the second on,
  // and the player's.
  bool capture_statistics = false;
  const auto reports_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!capture_statistics && std::chrono::steady_clock::now() < reports_deadline) {
    for (const Json::Value& report : Events("rtcCaptureCycleDataReport"))
      capture_statistics |= report.isMember("networkstate");
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_TRUE(capture_statistics);
  EXPECT_GE(WaitForEvents("rtcPlayCycleDataReport", 1).size(), 1u);

  // 3. Snapshots of the current pictures, and side information.
  const std::string folder = home_.path() + "/Desktop/VANTOR_Picture/";
  ASSERT_TRUE(
      Call("SnapShot", R"({"classType": 1, "id": 101, "quality": 100, "file_name": "cap.jpg"})")
          .success);
  ASSERT_TRUE(
      Call("PlayerSnapShot", R"({"id": 102, "quality": 100, "file_name": "play.jpg"})").success);
  EXPECT_EQ(WaitForEvents("rtcSnapShotInfo", 2).size(), 2u);
  struct Shot {
    const char* file;
    const char* path;
  } const kShots[] = {{"cap.jpg", "t1"}, {"play.jpg", "p1"}};
  for (const Shot& shot : kShots) {
    SCOPED_TRACE(shot.file);
    zarn_testing::RgbPicture picture;
    ASSERT_TRUE(WaitForJpeg(folder + shot.file, &picture));
    const pattern::PatternReading reading = ReadPicture(picture);
    ASSERT_TRUE(reading.found);
    EXPECT_EQ(reading.source_hash, pattern::SourceHash(camera_id));
    EXPECT_EQ(reading.frame_number,
              ReadRecorded(host_->media().frames(shot.path).back()).frame_number);
  }
  ASSERT_TRUE(Call("SendMediaSideInfo", R"({"classType": 1, "id": 101, "text": "hello"})").success);
  const std::vector<Json::Value> side = WaitForEvents("OnRtcRecvMediaSideInfo", 3);
  ASSERT_EQ(side.size(), 3u);
  EXPECT_EQ(side[2]["text"], "hello");

  // 4. The shared capturer, with the heartbeat answered while it delivers.
  ASSERT_TRUE(Call("CreateRtcCapture", R"({"classType": 0})").success);
  ASSERT_TRUE(Call("StartPreview", R"({"classType": 0})").success);
  ASSERT_TRUE(Call("StartPush", R"({"classType": 0})").success);
  ASSERT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 2);
  const script::Target shared{script::ObjectKind::kRtcCapture, 1, ""};
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread frames([&] {
    while (!stop)
      delivered += script::DeliverFrames(shared, 1);
  });
  const bool first_frames = zarn_testing::WaitUntil([&] { return delivered >= 2; });
  CountingProbe probe;
  host_->recovery().HeartBeat("live", &probe);
  const int at_heartbeat = delivered;
  const bool later_frames =
      zarn_testing::WaitUntil([&] { return delivered >= at_heartbeat + 2; });
  stop = true;
  frames.join();
  ASSERT_TRUE(first_frames);
  ASSERT_TRUE(later_frames);
  EXPECT_EQ(probe.answers.load(), 1);
  ASSERT_TRUE(Call("CaptureDestroy", R"({"classType": 0})").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 1);

  // 6. StopPush answers twice and ends the face effects with their worker.
  // The worker, and the GL driver's threads that it started under its name.
  EXPECT_GT(CountThreadsNamed("wystan_worker"), 0);
  const std::vector<zarn_testing::RecordedAnswer> answers =
      host_->CallMethod("StopPush", R"({"classType": 1, "id": 101})")->answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].success);
  EXPECT_TRUE(answers[1].success);
  EXPECT_TRUE(CountBecomes([] { return CountThreadsNamed("wystan_worker"); }, 0));

  // 5. A screen capturer: its window exists when the creation answers, and
  // it pushes what the X server shows inside its scope to a player.
  const Json::Value screen =
      Parse(Call("CreateRtcCapture", R"({"classType": 1, "source": "screen", "renderid": "sc"})")
                .text);
  ASSERT_EQ(screen["id"], 103);
  EXPECT_EQ(TopLevelWindows(), 1);
  // The capture window covers the screen; the test window does not repaint
  // what another window uncovers. So the capture window goes first, and
  // the X server has unmapped it before the test window is made.
  gui::RunTaskAndWait([] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      widget->hide();
    xcb_connection_t* connection = QX11Info::connection();
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  });
  zarn_testing::TestWindow window;
  // Framed: the left half at x 305 to 405, the right half at 405 to 505.
  ASSERT_TRUE(window.Open(getenv("DISPLAY"), "classroom scope", true));
  ASSERT_TRUE(Call("SetScope", R"({"classType": 1, "id": 103, "x": 345, "y": 235, "width": 120,)"
                               R"( "height": 60, "frameRate": 15})")
                  .success);
  ASSERT_TRUE(Call("SetCaptureStreamId", R"({"classType": 1, "id": 103, "streamid": "s2"})").success);
  ASSERT_TRUE(Call("StartPreview", R"({"classType": 1, "id": 103})").success);
  ASSERT_TRUE(Call("StartPush", R"({"classType": 1, "id": 103})").success);
  ASSERT_TRUE(Call("CreateRtcPlayer",
                   R"({"renderid": "p2", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})")
                  .success);
  ASSERT_TRUE(Call("SetPlayerStreamId", R"({"id": 104, "streamid": "s2"})").success);
  ASSERT_TRUE(Call("Play", R"({"id": 104, "streamId": "s2"})").success);
  const script::Target screen_capture{script::ObjectKind::kRtcCapture, 0, "s2"};
  ASSERT_EQ(script::DeliverFrames(screen_capture, 2), 2);
  ASSERT_TRUE(host_->media().WaitForFrames("p2", 2));
  {
    const zarn_testing::RecordedFrame frame = host_->media().frames("p2").back();
    const int chroma_width = (frame.width + 1) / 2;
    const int row = (frame.height / 4) * chroma_width;
    // Red-ish on the left, blue-ish on the right.
    EXPECT_GT(frame.v[row + chroma_width / 4], 180);
    EXPECT_LT(frame.u[row + chroma_width / 4], 128);
    EXPECT_GT(frame.u[row + chroma_width * 3 / 4], 180);
    EXPECT_LT(frame.v[row + chroma_width * 3 / 4], 128);
  }

  // A screen with camera: camera_id = id + 1. The camera half's frames go
  // to the camera-head combination and the SDK, never to the page: with a
  // live screen capturer to combine with, its stream carries the canvas.
  const Json::Value both = Parse(
      Call("CreateRtcCapture", R"({"classType": 1, "source": "screenWithCamera", "renderid": "sw"})")
          .text);
  ASSERT_EQ(both["id"], 105);
  EXPECT_EQ(both["camera_id"], 106);
  // The screen's window, and this one's with its camera picture.
  EXPECT_EQ(TopLevelWindows(), 3);
  ASSERT_EQ(Parse(Call("CreateLiveCapture", R"({"source": "screen", "renderid": "live"})").text)
                ["id"],
            107);
  // A screen wide enough for the canvas to hold it below the camera head.
  ASSERT_TRUE(Call("SetLiveCaptureScope",
                   R"({"id": 107, "x": 0, "y": 0, "width": 640, "height": 360, "fps": 15})")
                  .success);
  ASSERT_TRUE(Call("SetIsNeedCombineCap", R"({"isNeedCombine": 1, "id": 107})").success);
  ASSERT_TRUE(Call("LiveCapturePreviewStart", R"({"id": 107})").success);
  ASSERT_TRUE(NextFrame({script::ObjectKind::kLiveCapture, 0, ""}, "live"));
  ASSERT_TRUE(Call("SetCaptureStreamId", R"({"classType": 1, "id": 106, "streamid": "s3"})").success);
  ASSERT_TRUE(Call("StartPush", R"({"classType": 1, "id": 106})").success);
  ASSERT_TRUE(Call("CreateRtcPlayer",
                   R"({"renderid": "p3", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})")
                  .success);
  ASSERT_TRUE(Call("SetPlayerStreamId", R"({"id": 108, "streamid": "s3"})").success);
  ASSERT_TRUE(Call("Play", R"({"id": 108, "streamId": "s3"})").success);
  const uint64_t page_frames = host_->media().frame_count();
  ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kRtcCapture, 0, "s3"}, 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("p3", 1));
  EXPECT_EQ(WaitForEvents("afterCombineInfoMsg", 1).size(), 1u);
  // The stream carries the canvas, whose top is background: the camera's
  // code is not there.
  const pattern::PatternReading on_stream = ReadRecorded(host_->media().frames("p3").back());
  EXPECT_FALSE(on_stream.found && on_stream.source_hash == pattern::SourceHash(camera_id));
  // The page would have had the camera half's frame before the SDK did: the
  // player's frame is the only new one.
  EXPECT_EQ(host_->media().frame_count(), page_frames + 1);

  // CaptureDestroy right after a creation leaves no SDK object and no window.
  const int capturers = script::CountObjects(script::ObjectKind::kRtcCapture);
  const int windows = TopLevelWindows();
  const Json::Value brief =
      Parse(Call("CreateRtcCapture", R"({"classType": 1, "source": "screen", "renderid": "b"})")
                .text);
  ASSERT_TRUE(Call("CaptureDestroy",
                   R"({"classType": 1, "id": )" + std::to_string(brief["id"].asInt()) + "}")
                  .success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), capturers);
  EXPECT_EQ(TopLevelWindows(), windows);

  // 7. The shutdown leaves no SDK object, SDK thread, window or face-effects
  // thread.
  ASSERT_TRUE(Call("DestroyEngine", "").success);
  for (script::ObjectKind kind :
       {script::ObjectKind::kLiveCapture, script::ObjectKind::kRtcCapture,
        script::ObjectKind::kLivePlayer, script::ObjectKind::kRtcPlayer}) {
    EXPECT_EQ(script::CountObjects(kind), 0);
  }
  EXPECT_EQ(TopLevelWindows(), 0);
  EXPECT_TRUE(CountBecomes([] { return CountThreadsNamed("wystan_worker"); }, 0));
  // The SDK is uninitialised, its event thread joined; the plug-in's own
  // threads go with its uninitialisation, and then none is left (the GUI
  // thread goes too, even one an earlier test of the process left running).
  EXPECT_FALSE(script::CurrentState().initialized);
  ASSERT_EQ(host_->Uninitialize(), 0);
  const auto threads_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (zarn_testing::ThreadCount() > threads_before &&
         std::chrono::steady_clock::now() < threads_deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_LE(zarn_testing::ThreadCount(), threads_before);
}

}  // namespace
