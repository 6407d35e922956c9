// Pieces of the live capturer that need no host: the liveness of its frames
// on an injected clock, the sibling's path and the capture event map.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "plugins/lumeth/capture_event_map.h"
#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/tests/lumeth_host_fixture.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/zego_sibling.h"
#include "testing/support/fake_clock.h"

namespace {

// The wrap reads time only from the injected clock, so the test steps through the 100 ms window
// without sleeping, and a wrap that has never had a frame counts as active too.
TEST(LiveCaptureWrap, ActiveWhileFramesArriveWithin100Ms) {
  zarn_testing::FakeClock clock;
  lumeth::LiveCaptureWrap wrap(true, false, "/nonexistent/", &clock);
  // Never a frame: active.
  EXPECT_TRUE(wrap.IsExtensionActive());
  VantorMediaSdk::MediaFrame frame{};
  frame.mediaType = VantorMediaSdk::MediaVideoCaptureProcessed;
  // Three steps of 40 ms add up to 120 ms, more than the window, so the wrap passes the last check
  // only if each frame restarts the count.
  for (int i = 0; i < 3; ++i) {
    wrap.OnMediaData(frame, 0);
    clock.Advance(40);
    EXPECT_TRUE(wrap.IsExtensionActive());
  }
  // The last frame is already 40 ms old here, so this step makes it 150 ms old.
  clock.Advance(110);
  EXPECT_FALSE(wrap.IsExtensionActive());
  // Going inactive is not final: a single new frame brings the wrap back.
  wrap.OnMediaData(frame, 0);
  EXPECT_TRUE(wrap.IsExtensionActive());
}

// The path is cut at the first whole "/live/" folder: "/a/live/b/live/c" keeps just "/a".
// "/opt/alive/" does not match, and without a match the full module path, file name included,
// becomes the prefix.
TEST(ZegoSibling, PathBesideTheLiveFolder) {
  struct Case {
    const char* module;
    const char* sibling;
  } const kCases[] = {
      {"/ext/live/1.0.0.1/libLumeth.so", "/ext/zego_ext/1.0.0.0/libBrenlow.so"},
      {"/a/live/b/live/c/libLumeth.so", "/a/zego_ext/1.0.0.0/libBrenlow.so"},
      {"/opt/other/libLumeth.so", "/opt/other/libLumeth.so/zego_ext/1.0.0.0/libBrenlow.so"},
      {"/opt/alive/libLumeth.so", "/opt/alive/libLumeth.so/zego_ext/1.0.0.0/libBrenlow.so"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(lumeth::SiblingPathFor(c.module), c.sibling) << c.module;
}

// Of these rows only 2003 changes, to 2014; the unknown 9999 comes back as it went in.
TEST(CaptureEventMap, KnownRowsAndPassThrough) {
  struct Case {
    int sdk;
    int page;
  } const kCases[] = {{1000, 1000}, {1014, 1014}, {2002, 2002}, {2003, 2014}, {2004, 2004},
                      {2007, 2007}, {2015, 2015}, {3003, 3003}, {4002, 4002}, {9999, 9999}};
  for (const Case& c : kCases)
    EXPECT_EQ(lumeth::MapCaptureEventCode(c.sdk), c.page) << c.sdk;
}

using LiveCaptureManagerTest = LumethHostFixture;

// A screen with camera takes two ids, N and N + 1, so the next capturer must get N + 2.
TEST_F(LiveCaptureManagerTest, RestoredIdsRaiseTheCounterForLaterCapturers) {
  unsetenv("DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  lumeth::MediaWrap::GetInstance().initMediaService();
  lumeth::LiveCaptureManager manager;
  // The counter is process-wide: restore well above where it stands.
  const int restored_id = lumeth::NextMediaObjectId() + 50;
  zarn_testing::RecordingMethodCallback restored;
  manager.CreateCapturer(R"({"source": "screenWithCamera", "renderid": "r"})", &restored,
                         restored_id, -1, -1);
  const Json::Value answer = Parsed(restored.First().text);
  EXPECT_EQ(answer["id"], restored_id);
  EXPECT_EQ(answer["camera_id"], restored_id + 1);
  zarn_testing::RecordingMethodCallback page;
  manager.CreateCapturer(R"({"source": "camera", "renderid": "p"})", &page);
  EXPECT_EQ(Parsed(page.First().text)["id"], restored_id + 2);
  EXPECT_NE(manager.Find(restored_id + 1), nullptr);
  // No frame yet: alive.
  EXPECT_TRUE(manager.IsAllAlive());
  // The count of SDK objects below reaches 0 only if the camera of the screen is released along
  // with both capturers.
  manager.UnInit();
  EXPECT_EQ(manager.size(), 0u);
  EXPECT_EQ(platform::media_sdk::script::CountObjects(
                platform::media_sdk::script::ObjectKind::kLiveCapture),
            0);
}

}  // namespace
