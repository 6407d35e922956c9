/*
 * Checks how screen and camera frames are merged, which events the page gets and how its settings
 * are answered. The frames are flat, so the luma at a point tells which picture lies there: 200
 * for the screen, 50 for the camera, 235 for the default pad. The tests of size and placement send
 * the screen frame first, because the head picture takes its size from the stored screen, and then
 * read the result from the camera frame, which Combine overwrites in place. Background pictures
 * come from a temporary folder, and events are read back from the fake host.
 */
#include "plugins/lumeth/video_share.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/lumeth/tests/lumeth_host_fixture.h"

namespace {

using lumeth::CaptureFrame;
using lumeth::VideoShare;

// A flat frame: every Y byte |luma|, chroma 128.
CaptureFrame Flat(int width, int height, uint8_t luma, int padding = 0) {
  // Padding widens the strides but not the width, and chroma rounds up in both directions.
  // Flat(97, 73, 50, 3) has a luma stride of 100, a chroma stride of 50 and 37 chroma rows, so
  // 1850 bytes in each chroma plane.
  CaptureFrame frame;
  frame.width = width;
  frame.height = height;
  frame.y_stride = width + padding;
  frame.u_stride = frame.v_stride = (width + padding + 1) / 2;
  frame.y.assign(static_cast<size_t>(frame.y_stride) * height, luma);
  frame.u.assign(static_cast<size_t>(frame.u_stride) * ((height + 1) / 2), 128);
  frame.v = frame.u;
  return frame;
}

uint8_t LumaAt(const CaptureFrame& frame, int x, int y) {
  // Steps by stride, not by width, so it also reads padded frames. The point must lie inside the
  // frame; nothing checks it.
  return frame.y[static_cast<size_t>(y) * frame.y_stride + x];
}

class VideoShareTest : public LumethHostFixture {
 protected:
  // Goes through the page's JSON method, so the parsing is exercised too. The assertion ends just
  // this helper when it fails, not the test that called it.
  void SetMode(VideoShare* share, int mode) {
    zarn_testing::RecordingMethodCallback callback;
    share->SetIsNeedCombine("{\"isNeedCombine\": " + std::to_string(mode) + ", \"id\": 101}",
                            &callback);
    ASSERT_TRUE(callback.First().success);
  }
  std::vector<Json::Value> Events(const std::string& name) {
    std::vector<Json::Value> found;
    for (const zarn_testing::RecordedEvent& event : events_.events()) {
      if (Parsed(event.event)["event_name"] == name)
        found.push_back(Parsed(event.data));
    }
    return found;
  }
  zarn_testing::TempFolder pictures_;
};

// Sizes follow from the screen width. For 1366 the head target is 1366 * 176 / 1280 = 187, rounded
// up to 188 wide and 144 high, and the canvas height is 961 rounded up to 964. A camera 180 wide
// is within 5 of the target 176, so it keeps its own 180x100.
TEST_F(VideoShareTest, SizesOfCanvasAndHead) {
  struct Case {
    const char* name;
    int screen_width;
    int screen_height;
    int camera_width;
    int camera_height;
    int canvas_width;
    int canvas_height;
    int head_width;
    int head_height;
  } const kCases[] = {
      {"1280 wide", 1280, 720, 640, 480, 1280, 900, 176, 136},
      {"camera within 5 of the head", 1280, 720, 180, 100, 1280, 900, 180, 100},
      {"1366 wide", 1366, 768, 640, 480, 1366, 964, 188, 144},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The folder needs its trailing slash, since the share joins the file name straight to it.
    VideoShare share(pictures_.path() + "/");
    SetMode(&share, VideoShare::kScreenAndHead);
    CaptureFrame screen = Flat(c.screen_width, c.screen_height, 200);
    share.Combine(&screen, true);
    CaptureFrame camera = Flat(c.camera_width, c.camera_height, 50);
    share.Combine(&camera, false);
    EXPECT_EQ(camera.width, c.canvas_width);
    EXPECT_EQ(camera.height, c.canvas_height);
    const auto after = Events("afterCombineInfoMsg");
    ASSERT_FALSE(after.empty());
    // Events of earlier rows are still in the record, so the last one is this row's.
    EXPECT_EQ(after.back()["head_width"].asInt(), c.head_width);
    EXPECT_EQ(after.back()["head_height"].asInt(), c.head_height);
    EXPECT_EQ(after.back()["combine_height"].asInt(), c.canvas_height);
  }
}

// The 850-high screen needs 136 + 850 = 986 rows and the canvas has 900, so the camera frame keeps
// its size and pixels. In mode 1 no head is drawn, so the head point shows the pad; in mode 0 the
// screen picture replaces the camera frame whole.
TEST_F(VideoShareTest, ModesPlaceThePictures) {
  struct Case {
    const char* name;
    int mode;
    int screen_height;
    // Expected luma of the camera frame after its Combine, at three points:
    // the top-left corner, inside the head, inside the screen picture.
    int width_after;
    int corner;
    int head;
    int screen;
  } const kCases[] = {
      // No background picture: the canvas is white (pad 235).
      {"screen and head", 2, 720, 1280, 235, 50, 200},
      {"screen on background", 1, 720, 1280, 235, 235, 200},
      {"screen for camera", 0, 720, 1280, 200, 200, 200},
      {"screen too tall for the canvas", 1, 850, 640, 50, 50, 50},
      {"unknown mode", 3, 720, 640, 50, 50, 50},
      {"off", -1, 720, 640, 50, 50, 50},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VideoShare share(pictures_.path() + "/");
    SetMode(&share, c.mode);
    CaptureFrame screen = Flat(1280, c.screen_height, 200);
    share.Combine(&screen, true);
    CaptureFrame camera = Flat(640, 480, 50);
    share.Combine(&camera, false);
    ASSERT_EQ(camera.width, c.width_after);
    EXPECT_EQ(LumaAt(camera, 0, 0), c.corner);
    // The head lies at x 12, y (900 - 136 - 720) / 2 = 22.
    // Box scaling may round a flat picture by one.
    EXPECT_NEAR(LumaAt(camera, 20, 30), c.head, 1);
    // Ten rows above the bottom, which is inside the screen picture because that sits on the
    // canvas's lower edge.
    EXPECT_EQ(LumaAt(camera, 600, camera.height - 10), c.screen);
    // Mode 2 turns the screen frames into the canvas too; mode 0 leaves them.
    CaptureFrame next = Flat(1280, c.screen_height, 201);
    share.Combine(&next, true);
    // The || binds tighter than the ?:, so both mode tests together choose 900.
    EXPECT_EQ(next.height, c.mode == 2 || (c.mode == 1 && c.screen_height == 720) ? 900
                                                                                    : c.screen_height);
  }
}

TEST_F(VideoShareTest, BackgroundPictureFillsTheCanvasInsteadOfThePad) {
  std::string background(1280 * 900, static_cast<char>(90));
  background.append(1280 * 900 / 2, static_cast<char>(128));
  // The file must exist before the first canvas is prepared, as the share reads it once. Its 1280
  // * 900 * 3 / 2 = 1728000 bytes are exactly the size required.
  pictures_.WriteFile("image/watermark/1280_900.yuv", background);
  VideoShare share(pictures_.path() + "/");
  SetMode(&share, VideoShare::kScreenAndHead);
  CaptureFrame screen = Flat(1280, 720, 200);
  share.Combine(&screen, true);
  CaptureFrame camera = Flat(640, 480, 50);
  share.Combine(&camera, false);
  EXPECT_EQ(LumaAt(camera, 0, 0), 90);
  EXPECT_NEAR(LumaAt(camera, 20, 30), 50, 1);
}

TEST_F(VideoShareTest, CachedBackgroundGivesThePixelsOfScalingEveryFrame) {
  // A background with detail, so that a wrong scale or copy shows.
  std::string background(1280 * 900 * 3 / 2, '\0');
  // 1280 * 7 is a multiple of 256, so i * 7 alone would repeat the same luma row; i / 1280 makes
  // neighbouring rows differ by one.
  for (size_t i = 0; i < background.size(); ++i)
    background[i] = static_cast<char>((i * 7 + i / 1280) & 0xff);
  pictures_.WriteFile("image/watermark/1280_900.yuv", background);
  VideoShare scaled(pictures_.path() + "/");
  VideoShare cached(pictures_.path() + "/");
  cached.set_background_cached(true);
  for (VideoShare* share : {&scaled, &cached}) {
    SetMode(share, VideoShare::kScreenAndHead);
    CaptureFrame camera = Flat(320, 240, 50);
    share->Combine(&camera, false);
  }
  for (int width : {1280, 1366, 1280}) {
    SCOPED_TRACE(width);
    CaptureFrame one = Flat(width, width * 9 / 16, 200);
    CaptureFrame two = one;
    scaled.Combine(&one, true);
    cached.Combine(&two, true);
    EXPECT_EQ(one.width, two.width);
    EXPECT_EQ(one.y, two.y);
    EXPECT_EQ(one.u, two.u);
    EXPECT_EQ(one.v, two.v);
  }
}

TEST_F(VideoShareTest, EventsAndPageMethods) {
  VideoShare share(pictures_.path() + "/");
  SetMode(&share, VideoShare::kScreenAndHead);
  CaptureFrame screen = Flat(1280, 720, 200);
  share.Combine(&screen, true);
  // The event carries the size stored before the change: 0x0 for the first screen, then 1280 wide
  // when the 1366 one arrives.
  const auto before = Events("beforeCombineCapInfoMsg");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["width"].asInt(), 0);
  EXPECT_EQ(before[0]["height"].asInt(), 0);
  CaptureFrame other = Flat(1366, 768, 200);
  share.Combine(&other, true);
  ASSERT_EQ(Events("beforeCombineCapInfoMsg").size(), 2u);
  EXPECT_EQ(Events("beforeCombineCapInfoMsg")[1]["width"].asInt(), 1280);

  zarn_testing::RecordingMethodCallback get;
  share.GetIsNeedCombine("", &get);
  EXPECT_EQ(get.First().text, "{\n\t\"isNeedCombine\" : 2\n}\n");
  EXPECT_EQ(share.capturer_id(), 101);

  int y, u, v;
  share.pad_yuv(&y, &u, &v);
  // White gives luma 56228 >> 8 = 219, plus 16 = 235; black gives 0 plus 16. Both leave chroma at
  // 128.
  EXPECT_EQ(std::vector<int>({y, u, v}), std::vector<int>({235, 128, 128}));
  zarn_testing::RecordingMethodCallback pad;
  share.SetCombinePadRGB(R"({"r": 0, "g": 0, "b": 0})", &pad);
  EXPECT_TRUE(pad.First().success);
  share.pad_yuv(&y, &u, &v);
  EXPECT_EQ(std::vector<int>({y, u, v}), std::vector<int>({16, 128, 128}));

  struct Bad {
    const char* params;
    bool pad;
    const char* text;
  } const kBad[] = {
      {R"({"isNeedCombine": "2", "id": 1})", false, "[VideoShare::SetIsNeedCombine] param error"},
      {R"({"isNeedCombine": 2})", false, "[VideoShare::SetIsNeedCombine] param error"},
      {R"({"r": 1, "g": 2})", true, "[VideoShare::SetCombinePadRGB] param error"},
      {"not json", true, "[VideoShare::SetCombinePadRGB] param error"},
  };
  for (const Bad& bad : kBad) {
    SCOPED_TRACE(bad.params);
    zarn_testing::RecordingMethodCallback callback;
    if (bad.pad)
      share.SetCombinePadRGB(bad.params, &callback);
    else
      share.SetIsNeedCombine(bad.params, &callback);
    EXPECT_EQ(callback.First().code, 2);
    EXPECT_EQ(callback.First().text, bad.text);
  }
  // A refused call returns before it stores anything, so the mode set at the start stands.
  EXPECT_EQ(share.mode(), 2);
}

// A 641-wide screen gives a 641x452 canvas, with chroma planes of 321 by 226. The camera's stride
// of 100 is 12 away from the target of 88, so it is scaled, to 88x68.
TEST_F(VideoShareTest, OddSizesStayInsideTheirPlanes) {
  VideoShare share(pictures_.path() + "/");
  SetMode(&share, VideoShare::kScreenAndHead);
  CaptureFrame screen = Flat(641, 361, 200);
  share.Combine(&screen, true);
  CaptureFrame camera = Flat(97, 73, 50, 3);
  share.Combine(&camera, false);
  EXPECT_EQ(camera.width, 641);
  EXPECT_EQ(camera.height, 452);
  EXPECT_EQ(camera.u.size(), static_cast<size_t>(camera.u_stride) * ((camera.height + 1) / 2));
}

}  // namespace
