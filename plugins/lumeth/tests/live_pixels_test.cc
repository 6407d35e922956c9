// What the live path makes of the pixels, through the real libLumeth.so on
// the simulated SDK in stepped frame mode: the watermarks with their
// transparent bytes, the screen combined with a camera head, a player's still
// picture on the desktop and the recordings. Frames are checked against the
// test pattern the SDK drew, byte for byte where nothing scales them.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/base/jpeg_codec.h"
#include "platform/test_pattern/test_pattern.h"
#include "plugins/lumeth/tests/capture_test_fixture.h"

namespace {

namespace script = platform::media_sdk::script;
namespace pattern = platform::test_pattern;

// An I420 picture with tight planes.
struct Planes {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;
  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return (height + 1) / 2; }
};

Planes PatternFrame(const std::string& source, uint32_t number, int width, int height) {
  Planes planes;
  planes.width = width;
  planes.height = height;
  planes.y.resize(static_cast<size_t>(width) * height);
  planes.u.resize(static_cast<size_t>(planes.chroma_width()) * planes.chroma_height());
  planes.v.resize(planes.u.size());
  pattern::PatternSpec spec;
  spec.source = source;
  spec.frame_number = number;
  EXPECT_TRUE(pattern::DrawI420(spec, width, height, planes.y.data(), width, planes.u.data(),
                                planes.chroma_width(), planes.v.data(), planes.chroma_width()));
  return planes;
}

Planes FromRecorded(const zarn_testing::RecordedFrame& frame) {
  Planes planes;
  planes.width = frame.width;
  planes.height = frame.height;
  for (int row = 0; row < frame.height; ++row) {
    planes.y.insert(planes.y.end(), frame.y.begin() + static_cast<size_t>(row) * frame.y_stride,
                    frame.y.begin() + static_cast<size_t>(row) * frame.y_stride + frame.width);
  }
  for (int row = 0; row < planes.chroma_height(); ++row) {
    const size_t at_u = static_cast<size_t>(row) * frame.u_stride;
    const size_t at_v = static_cast<size_t>(row) * frame.v_stride;
    planes.u.insert(planes.u.end(), frame.u.begin() + at_u,
                    frame.u.begin() + at_u + planes.chroma_width());
    planes.v.insert(planes.v.end(), frame.v.begin() + at_v,
                    frame.v.begin() + at_v + planes.chroma_width());
  }
  return planes;
}

// A watermark file of the program folder laid over |frame| at (x, y): bytes
// of luma 16 or chroma 128 let the frame show through.
void LayWatermark(const std::string& file, int width, int height, int x, int y, Planes* frame) {
  std::string bytes;
  ASSERT_TRUE(platform::base::ReadWholeFile(
      platform::os::GetProgramFolder() + "/image/watermark/" + file, &bytes));
  const int chroma_width = width / 2;
  const int chroma_height = height / 2;
  ASSERT_GE(bytes.size(), static_cast<size_t>(width) * height +
                              2 * static_cast<size_t>(chroma_width) * ((height + 1) / 2));
  auto lay = [&](const uint8_t* picture, int picture_width, int rows, std::vector<uint8_t>* plane,
                 int stride, int at_x, int at_y, uint8_t transparent) {
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < picture_width; ++column) {
        const uint8_t value = picture[static_cast<size_t>(row) * picture_width + column];
        if (value != transparent)
          (*plane)[static_cast<size_t>(at_y + row) * stride + at_x + column] = value;
      }
    }
  };
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(chroma_width) * ((height + 1) / 2);
  lay(data, width, height, &frame->y, frame->width, x, y, 16);
  lay(data + luma, chroma_width, chroma_height, &frame->u, frame->chroma_width(), x / 2, y / 2, 128);
  lay(data + luma + chroma, chroma_width, chroma_height, &frame->v, frame->chroma_width(), x / 2,
      y / 2, 128);
}

// The number of bytes that differ; 0 for equal pictures of one size.
size_t Differences(const Planes& a, const Planes& b) {
  if (a.width != b.width || a.height != b.height)
    return static_cast<size_t>(-1);
  size_t count = 0;
  for (size_t i = 0; i < a.y.size(); ++i)
    count += a.y[i] != b.y[i];
  for (size_t i = 0; i < a.u.size(); ++i)
    count += (a.u[i] != b.u[i]) + (a.v[i] != b.v[i]);
  return count;
}

class LivePixelsTest : public CaptureTestFixture {
 protected:
  // Cameras of 1280 x 720 pushed at that size, and screens of that size.
  void SetUp() override {
    CaptureTestFixture::SetUp();
    UseCameraSize(1280, 720);
  }
  // Before Start: the camera's size, captured and pushed alike.
  void UseCameraSize(int width, int height) {
    const std::string camera_width = std::to_string(width);
    const std::string camera_height = std::to_string(height);
    WriteConfig("{\"logPath\": \"" + home_.path() + "/\", \"cameraCapWidth\": " + camera_width +
                ", \"cameraCapHeight\": " + camera_height + ", \"cameraWidth\": " + camera_width +
                ", \"cameraHeight\": " + camera_height +
                ", \"cameraFps\": 15, \"screenWidth\": 1280, \"screenHeight\": 720, "
                "\"screenFps\": 15}");
    std::vector<script::Device> devices = script::DefaultDevices();
    for (script::Device& device : devices) {
      if (device.type == VantorMediaSdk::DEVICE_CAMERA) {
        device.resolutions = {{width, height, 15}};
        camera_ = device.id;
      }
    }
    script::SetDevices(devices);
  }

  int CreateLive(const std::string& params, const char* member = "id") {
    const Json::Value answer = CreateWith("CreateLiveCapture", params);
    return answer[member].isInt() ? answer[member].asInt() : -1;
  }
  // Pushes capturer |id| to |url| and plays it under |renderid|.
  void PushAndPlay(int id, const std::string& url, const std::string& renderid) {
    const std::string capturer = "{\"id\": " + std::to_string(id);
    ASSERT_TRUE(Call("SetLiveCapturePushUrls", capturer + R"(, "url": [")" + url + "\"]}").success);
    ASSERT_TRUE(Call("LiveCapturePushStart", capturer + "}").success);
    const Json::Value player = CreateWith(
        "CreateLivePlayer",
        R"({"x": 0, "y": 0, "width": 320, "height": 240, "renderid": ")" + renderid + "\"}");
    ASSERT_TRUE(player["id"].isInt());
    const std::string played = "{\"id\": " + std::to_string(player["id"].asInt());
    ASSERT_EQ(Call("SetLivePlayerUrl", played + R"(, "url": ")" + url + R"(", "lineid": 0})").code,
              0);
    ASSERT_TRUE(Call("LivePlayerStart", played + "}").success);
  }
  // One frame of the capturer at |index|, awaited at every renderid given.
  void DeliverOne(int index, const std::vector<std::string>& renderids) {
    std::vector<uint64_t> before;
    for (const std::string& renderid : renderids)
      before.push_back(host_->media().frame_count(renderid));
    ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kLiveCapture, index, ""}, 1), 1);
    for (size_t i = 0; i < renderids.size(); ++i)
      ASSERT_TRUE(host_->media().WaitForFrames(renderids[i], before[i] + 1)) << renderids[i];
  }
  Planes Last(const std::string& renderid) {
    return FromRecorded(host_->media().frames(renderid).back());
  }
  // The frame number the pattern of the last frame at |renderid| carries.
  uint32_t LastNumber(const std::string& renderid) {
    const Planes frame = Last(renderid);
    const pattern::PatternReading reading =
        pattern::ReadI420(frame.y.data(), frame.width, frame.width, frame.height);
    EXPECT_TRUE(reading.found) << renderid;
    return reading.frame_number;
  }

  std::string camera_;
};

TEST_F(LivePixelsTest, WatermarksKeepTheirTransparentBytesAndSkipScreens) {
  Start();
  // A camera of its own, and a screen with its camera (SDK objects 0, 1, 2).
  ASSERT_EQ(CreateLive(R"({"source": "camera", "renderid": "c1"})"), 101);
  ASSERT_EQ(CreateLive(R"({"source": "screenWithCamera", "renderid": "s1"})", "camera_id"), 103);
  for (int id : {101, 102})
    ASSERT_TRUE(Call("LiveCapturePreviewStart", "{\"id\": " + std::to_string(id) + "}").success);
  PushAndPlay(101, "rtmp://127.0.0.1/live/camera", "p1");
  PushAndPlay(103, "rtmp://127.0.0.1/live/head", "p3");
  // The camera of a screen with camera is seen only through its player.
  const std::vector<std::string> camera_paths = {"c1", "p1"};

  // Without the watermarks the frames are the pattern, byte for byte.
  DeliverOne(0, camera_paths);
  DeliverOne(1, {"s1"});
  DeliverOne(2, {"p3"});
  const uint32_t camera_number = LastNumber("c1");
  const uint32_t screen_number = LastNumber("s1");
  const uint32_t head_number = LastNumber("p3");
  EXPECT_EQ(Differences(Last("c1"), PatternFrame(camera_, camera_number, 1280, 720)), 0u);
  EXPECT_EQ(Differences(Last("s1"), PatternFrame("screen", screen_number, 1280, 720)), 0u);

  for (int id : {101, 102, 103}) {
    ASSERT_EQ(Call("LiveCaptureAddWaterMark", "{\"id\": " + std::to_string(id) +
                                                  R"(, "waterMark": true})")
                  .code,
              0);
  }
  DeliverOne(0, camera_paths);
  DeliverOne(1, {"s1"});
  DeliverOne(2, {"p3"});
  // A camera of its own carries the standing picture near its top right
  // corner, on the page and at the player alike.
  Planes standing = PatternFrame(camera_, camera_number + 1, 1280, 720);
  LayWatermark("standing.yuv", 300, 63, 1280 - 328, 34, &standing);
  for (const std::string& path : camera_paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Differences(Last(path), standing), 0u);
  }
  // A camera that is not its own carries the sitting-up picture.
  Planes situp = PatternFrame(camera_, head_number + 1, 1280, 720);
  LayWatermark("situp.yuv", 658, 138, 98, 66, &situp);
  EXPECT_EQ(Differences(Last("p3"), situp), 0u);
  // A screen carries none.
  EXPECT_EQ(Differences(Last("s1"), PatternFrame("screen", screen_number + 1, 1280, 720)), 0u);
}

TEST_F(LivePixelsTest, ModeTwoPushesTheScreenOnTheCanvasWithTheCameraHead) {
  Start();
  ASSERT_EQ(CreateLive(R"({"source": "screen", "renderid": "s1"})"), 101);
  ASSERT_TRUE(Call("LiveCapturePreviewStart", R"({"id": 101})").success);
  PushAndPlay(101, "rtmp://127.0.0.1/live/combined", "p1");
  ASSERT_TRUE(Call("SetIsNeedCombineCap", R"({"isNeedCombine": 2, "id": 101})").success);
  // The real-time path's shared camera hands its frames to the combination.
  ASSERT_TRUE(Call("CreateRtcCapture", R"({"classType": 0})").success);
  ASSERT_TRUE(Call("StartPreview", R"({"classType": 0})").success);

  // A screen frame, then a camera frame, then the screen frame that shows
  // both on the canvas.
  DeliverOne(0, {"s1", "p1"});
  ASSERT_EQ(script::DeliverFrames({script::ObjectKind::kRtcCapture, 0, ""}, 1), 1);
  const uint32_t screen_number = LastNumber("s1") + 1;
  DeliverOne(0, {"s1", "p1"});

  // On the page: the canvas of 1280 x 900 is the background picture, with
  // the screen along its bottom and the head of 176 x 136 at (12, 22).
  const Planes page = Last("s1");
  ASSERT_EQ(page.width, 1280);
  ASSERT_EQ(page.height, 900);
  std::string background;
  ASSERT_TRUE(platform::base::ReadWholeFile(
      platform::os::GetProgramFolder() + "/image/watermark/1280_900.yuv", &background));
  ASSERT_EQ(background.size(), 1280u * 900 * 3 / 2);
  const Planes screen = PatternFrame("screen", screen_number, 1280, 720);
  size_t wrong = 0;
  for (int row = 0; row < 900; ++row) {
    for (int x = 0; x < 1280; ++x) {
      const bool in_head = x >= 12 && x < 12 + 176 && row >= 22 && row < 22 + 136;
      const uint8_t seen = page.y[static_cast<size_t>(row) * 1280 + x];
      if (row >= 180)
        wrong += seen != screen.y[static_cast<size_t>(row - 180) * 1280 + x];
      else if (!in_head)
        wrong += seen != static_cast<uint8_t>(background[static_cast<size_t>(row) * 1280 + x]);
    }
  }
  EXPECT_EQ(wrong, 0u);
  const pattern::PatternReading head =
      pattern::ReadI420(page.y.data() + 22 * 1280 + 12, 1280, 176, 136);
  ASSERT_TRUE(head.found);
  EXPECT_EQ(head.source_hash, pattern::SourceHash(camera_));
  const pattern::PatternReading bottom =
      pattern::ReadI420(page.y.data() + 180 * 1280, 1280, 1280, 720);
  ASSERT_TRUE(bottom.found);
  EXPECT_EQ(bottom.frame_number, screen_number);

  // Pushed, the canvas is scaled to the screen's encode size: the player
  // sees the background's top band and, below, the screen.
  const Planes played = Last("p1");
  ASSERT_EQ(played.width, 1280);
  ASSERT_EQ(played.height, 720);
  EXPECT_EQ(played.y[5 * 1280 + 640], static_cast<uint8_t>(background[5 * 1280 + 640]));
  const pattern::PatternReading pushed =
      pattern::ReadI420(played.y.data() + 144 * 1280, 1280, 1280, 576);
  ASSERT_TRUE(pushed.found);
  EXPECT_EQ(pushed.source_hash, pattern::SourceHash("screen"));
  EXPECT_EQ(pushed.frame_number, screen_number);
}

TEST_F(LivePixelsTest, PlayerSnapshotIsAJpegOfTheFrameOnTheDesktop) {
  Start();
  ASSERT_EQ(CreateLive(R"({"source": "camera", "renderid": "c1"})"), 101);
  PushAndPlay(101, "rtmp://127.0.0.1/live/snap", "p1");
  DeliverOne(0, {"p1"});
  const uint32_t number = LastNumber("p1");
  struct Case {
    const char* desktop;  // XDG_DESKTOP_DIR under the home folder, or unset
    const char* expected;
  } const kCases[] = {{nullptr, "Desktop"}, {"Bureau", "Bureau"}};
  size_t events = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    if (c.desktop)
      environment_.Set("XDG_DESKTOP_DIR", home_.path() + "/" + c.desktop);
    else
      environment_.Unset("XDG_DESKTOP_DIR");
    // The picture is written after its event; the next picture's event
    // proves the write is done.
    for (const char* name : {"a.jpg", "b.jpg"})
      ASSERT_TRUE(Call("LivePlayerSnapShot", R"({"id": 102, "file_name": ")" + std::string(name) +
                                                 "\"}")
                      .success);
    events += 2;
    ASSERT_EQ(WaitForEvents("LiveSnapShotInfo", events).size(), events);
    std::string jpeg;
    ASSERT_TRUE(platform::base::ReadWholeFile(
        home_.path() + "/" + c.expected + "/VANTOR_Picture/a.jpg", &jpeg));
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    ASSERT_EQ(platform::base::DecodeJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()),
                                         jpeg.size(), &rgb, &width, &height),
              platform::base::kJpegOk);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    const pattern::PatternReading reading = pattern::ReadRgb24(rgb.data(), width * 3, width, height);
    ASSERT_TRUE(reading.found);
    EXPECT_EQ(reading.source_hash, pattern::SourceHash(camera_));
    EXPECT_EQ(reading.frame_number, number);
  }
}

// A YUV4MPEG2 file's frames, each as one I420 picture.
std::vector<Planes> ReadRecording(const std::string& path) {
  std::vector<Planes> frames;
  std::string bytes;
  if (!platform::base::ReadWholeFile(path, &bytes))
    return frames;
  int width = 0, height = 0;
  size_t at = bytes.find('\n');
  if (at == std::string::npos ||
      sscanf(bytes.c_str(), "YUV4MPEG2 W%d H%d", &width, &height) != 2 || width <= 0 ||
      height <= 0) {
    return frames;
  }
  ++at;
  const std::string marker = "FRAME\n";
  while (bytes.compare(at, marker.size(), marker) == 0) {
    at += marker.size();
    Planes frame;
    frame.width = width;
    frame.height = height;
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(frame.chroma_width()) * frame.chroma_height();
    if (bytes.size() < at + luma + 2 * chroma)
      break;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    frame.y.assign(data, data + luma);
    frame.u.assign(data + luma, data + luma + chroma);
    frame.v.assign(data + luma + chroma, data + luma + 2 * chroma);
    frames.push_back(std::move(frame));
    at += luma + 2 * chroma;
  }
  return frames;
}

TEST_F(LivePixelsTest, RecordingsHoldThePushedFramesAndNeverReplaceOneAnother) {
  Start();
  ASSERT_EQ(CreateLive(R"({"source": "camera", "renderid": "c1"})"), 101);
  ASSERT_EQ(Call("LiveCaptureAddWaterMark", R"({"id": 101, "waterMark": true})").code, 0);
  ASSERT_TRUE(Call("LiveCapturePreviewStart", R"({"id": 101})").success);
  PushAndPlay(101, "rtmp://127.0.0.1/live/recorded", "p1");
  // The same name four times, each recording one frame more than the last.
  const std::string folder = home_.path() + "/tmp/VANTOR/";
  const char* const kFiles[] = {"lesson.flv", "lesson-1.flv", "lesson-2.flv", "lesson-3.flv"};
  std::vector<std::vector<Planes>> pushed;
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(Call("SetLiveCaptureRecordName", R"({"id": 101, "name": "lesson"})").success);
    ASSERT_TRUE(Call("LiveCaptureRecordStart", R"({"id": 101})").success);
    pushed.emplace_back();
    for (int frame = 0; frame <= round; ++frame) {
      DeliverOne(0, {"c1"});
      pushed.back().push_back(Last("c1"));
    }
    ASSERT_TRUE(Call("LiveCaptureRecordStop", R"({"id": 101})").success);
  }
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(kFiles[round]);
    const std::vector<Planes> recorded = ReadRecording(folder + kFiles[round]);
    ASSERT_EQ(recorded.size(), pushed[round].size());
    for (size_t i = 0; i < recorded.size(); ++i)
      EXPECT_EQ(Differences(recorded[i], pushed[round][i]), 0u) << "frame " << i;
  }
}

TEST_F(LivePixelsTest, SiblingPicturesAndThePlaceholderReachThePageAndThePlayer) {
  UseCameraSize(640, 360);
  CopyInto(platform::os::GetProgramFolder() + "/liblumeth_sibling_stub_3.so",
           "zego_ext/1.0.0.0/libBrenlow.so");
  Start();
  ASSERT_EQ(CreateLive(R"({"source": "camera", "renderid": "c1"})"), 101);
  ASSERT_TRUE(Call("LiveCapturePreviewStart", R"({"id": 101})").success);
  PushAndPlay(101, "rtmp://127.0.0.1/live/sibling", "p1");
  ASSERT_EQ(Call("LiveCaptureAddZegoVideo", R"({"id": 101, "streamId": "s2"})").code, 0);
  ASSERT_EQ(Call("LiveCaptureZegoVideoLocation", R"({"id": 101, "location": 3})").code, 0);
  void* stub = dlopen(extensions_.Path("zego_ext/1.0.0.0/libBrenlow.so").c_str(),
                      RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(stub, nullptr);
  auto send = reinterpret_cast<bool (*)(const char*, int, int, int)>(dlsym(stub, "stub_send_frame"));
  ASSERT_NE(send, nullptr);
  const std::vector<std::string> paths = {"c1", "p1"};
  DeliverOne(0, paths);
  const uint32_t number = LastNumber("c1");

  // The sibling's picture of "s2", 640 x 360 on the scale of a 1280 x 720
  // frame, lies in the bottom right corner scaled to the capturer's share,
  // 320 x 180; the picture of another stream is not shown.
  ASSERT_TRUE(send("other", 640, 360, 250));
  ASSERT_TRUE(send("s2", 640, 360, 20));
  DeliverOne(0, paths);
  Planes expected = PatternFrame(camera_, number + 1, 640, 360);
  for (int row = 180; row < 360; ++row) {
    for (int x = 320; x < 640; ++x) {
      expected.y[static_cast<size_t>(row) * 640 + x] = 20;
      expected.u[static_cast<size_t>(row / 2) * 320 + x / 2] = 128;
      expected.v[static_cast<size_t>(row / 2) * 320 + x / 2] = 128;
    }
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Differences(Last(path), expected), 0u);
  }

  // The placeholder of type 1 takes that place at a share of 160 x 120 (the
  // sibling's last picture shows once more before it).
  ASSERT_EQ(Call("LiveCaptureAddDefaultVideo", R"({"id": 101, "streamId": "s2", "videoType": 1})")
                .code,
            0);
  DeliverOne(0, paths);
  DeliverOne(0, paths);
  const Planes pattern_frame = PatternFrame(camera_, number + 3, 640, 360);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Planes frame = Last(path);
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 360);
    size_t outside = 0;
    for (int row = 0; row < 360; ++row) {
      for (int x = 0; x < 640; ++x) {
        const size_t at = static_cast<size_t>(row) * 640 + x;
        if (x < 480 || row < 240)
          outside += frame.y[at] != pattern_frame.y[at];
      }
    }
    EXPECT_EQ(outside, 0u);
    // Its ground at the corners, the head in the middle of its upper half.
    for (const auto& point : {std::make_pair(480, 240), std::make_pair(639, 240),
                              std::make_pair(480, 359), std::make_pair(639, 359)}) {
      EXPECT_EQ(frame.y[static_cast<size_t>(point.second) * 640 + point.first], 90)
          << point.first << "," << point.second;
    }
    EXPECT_EQ(frame.y[static_cast<size_t>(240 + 47) * 640 + 480 + 80], 180);
  }
  dlclose(stub);
}

}  // namespace
