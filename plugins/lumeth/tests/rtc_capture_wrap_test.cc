// One RTC capture wrap over the real simulated SDK, fed frames directly: the
// frame copy of odd heights, frames that are dropped, and liveness on an
// injected clock.
#include "plugins/lumeth/rtc_capture_wrap.h"

#include <gtest/gtest.h>

#include <vector>

#include "plugins/lumeth/tests/lumeth_host_fixture.h"
#include "testing/support/fake_clock.h"

namespace {

namespace sdk = VantorMediaSdk;

class RtcCaptureWrapTest : public LumethHostFixture {
 protected:
  void SetUp() override {
    LumethHostFixture::SetUp();
    lumeth::MediaWrap::GetInstance().initMediaService();
  }
};

// An I420 picture with tightly packed planes of constant value. Chroma rows are rounded up, so
// 640x481 gives 241 rows of 320 bytes; chroma width is rounded down, so widths should be even.
struct Picture {
  Picture(int w, int h)
      : width(w),
        height(h),
        y(static_cast<size_t>(w) * h, 90),
        u(static_cast<size_t>(w / 2) * ((h + 1) / 2), 100),
        v(u.size(), 110) {}
  // The frame only points into this picture's vectors, so the picture must outlive each use of it.
  sdk::MediaFrame Frame() {
    sdk::MediaFrame frame{};
    frame.mediaType = sdk::MediaVideoCaptureProcessed;
    frame.format = sdk::MEDIA_FORMAT_I420;
    frame.width = width;
    frame.height = height;
    frame.y = y.data();
    frame.u = u.data();
    frame.v = v.data();
    frame.strideY = width;
    frame.strideU = frame.strideV = width / 2;
    return frame;
  }
  int width, height;
  // The order matters: v is initialised from u.size(), so u has to be declared before it.
  std::vector<uint8_t> y, u, v;
};

TEST_F(RtcCaptureWrapTest, OddHeightsKeepTheirLastChromaRow) {
  auto wrap = lumeth::RtcCaptureWrap::create(true, false);
  ASSERT_NE(wrap->capture(), nullptr);
  wrap->SetRenderID("t1", nullptr);
  Picture picture(640, 481);
  // The last of the 241 chroma rows is the one a copy of height / 2 rows
  // would lose.
  std::fill(picture.u.end() - 320, picture.u.end(), 77);
  wrap->OnMediaData(picture.Frame(), 0);
  // Read without waiting: the wrap must have handed the frame on before OnMediaData returned.
  const std::vector<zarn_testing::RecordedFrame> frames = host_.media().frames("t1");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].height, 481);
  EXPECT_EQ(frames[0].u.back(), 77);
  // The first byte of the last chroma row; with back() above, both ends of that row are checked.
  EXPECT_EQ(frames[0].u[frames[0].u.size() - 320], 77);
  wrap->Destroy(nullptr);
}

TEST_F(RtcCaptureWrapTest, FramesThatCannotBeReadAreDropped) {
  auto wrap = lumeth::RtcCaptureWrap::create(true, false);
  wrap->SetRenderID("t1", nullptr);
  Picture picture(64, 48);
  struct Case {
    const char* name;
    void (*spoil)(sdk::MediaFrame*);
  } const kCases[] = {
      {"another format", [](sdk::MediaFrame* f) { f->format = 2; }},
      {"no width", [](sdk::MediaFrame* f) { f->width = 0; }},
      {"no height", [](sdk::MediaFrame* f) { f->height = 0; }},
      {"no plane", [](sdk::MediaFrame* f) { f->u = nullptr; }},
      {"stride below width", [](sdk::MediaFrame* f) { f->strideY = 10; }},
  };
  for (const Case& c : kCases) {
    // A fresh frame for each case, so one case's fault does not carry over into the next.
    sdk::MediaFrame frame = picture.Frame();
    c.spoil(&frame);
    wrap->OnMediaData(frame, 0);
    EXPECT_EQ(host_.media().frame_count("t1"), 0u) << c.name;
  }
  // An unspoilt frame still passes, which shows that the drops came from the faults and not from a
  // wrap that delivers nothing.
  wrap->OnMediaData(picture.Frame(), 0);
  EXPECT_EQ(host_.media().frame_count("t1"), 1u);
  wrap->Destroy(nullptr);
  // After Destroy nothing goes on.
  wrap->OnMediaData(picture.Frame(), 0);
  EXPECT_EQ(host_.media().frame_count("t1"), 1u);
}

TEST_F(RtcCaptureWrapTest, ActiveWhileMediaArrivesWithin100Ms) {
  zarn_testing::FakeClock clock;
  // Declared after the clock it points to, so it is destroyed first.
  lumeth::RtcCaptureWrap wrap(true, false, "/nonexistent/", &clock);
  EXPECT_TRUE(wrap.IsExtensionActive());  // never any media
  Picture picture(64, 48);
  wrap.OnMediaData(picture.Frame(), 0);
  clock.Advance(99);
  EXPECT_TRUE(wrap.IsExtensionActive());
  // 99 + 51 puts the last frame 150 ms back, past the limit; exactly 100 ms is not tested.
  clock.Advance(51);
  EXPECT_FALSE(wrap.IsExtensionActive());
  // The clock stands still here, so the new frame alone makes the wrap active again.
  wrap.OnMediaData(picture.Frame(), 0);
  EXPECT_TRUE(wrap.IsExtensionActive());
}

}  // namespace
