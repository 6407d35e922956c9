// The frame ring alone: a worker whose start opens the ring without GL.
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "face_effects/beautify_worker.h"
#include "gtest/gtest.h"

namespace wystan {
namespace {

// A picture that owns its planes, each sized to exactly stride times rows. Chroma strides and rows
// round up: 640 x 481 has 241 chroma rows of 320 bytes.
struct Frame {
  Frame(int width, int height, int stride, unsigned char seed)
      : width(width), height(height), strides{stride, (stride + 1) / 2, (stride + 1) / 2} {
    y.resize(static_cast<size_t>(stride) * height);
    u.resize(static_cast<size_t>(strides[1]) * ((height + 1) / 2));
    v.resize(u.size());
    // Each plane steps by its own factor, wrapping at 256, so misplaced data shows up. U and V
    // differ at every index, because their difference of 1 + 6 * i is odd and never a multiple of
    // 256.
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = static_cast<unsigned char>(seed + i * 3);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<unsigned char>(seed + 1 + i * 5);
      v[i] = static_cast<unsigned char>(seed + 2 + i * 11);
    }
  }
  int width, height;
  int strides[3];
  std::vector<unsigned char> y, u, v;
};

// Start is still needed although no GL is set up: a worker that was not started keeps no pushed
// frames, as the last test shows.
std::unique_ptr<BeautifyWorker> RingOnlyWorker() {
  WorkerSettings settings;
  settings.initialise = false;
  auto worker = std::make_unique<BeautifyWorker>(true, settings);
  worker->Start();
  return worker;
}

void Push(BeautifyWorker* worker, Frame& f) {
  worker->PushFrame(f.y.data(), f.u.data(), f.v.data(), f.width, f.height, f.strides);
}

TEST(BeautifyRing, EleventhPushReusesSlotZeroAndCountsAWrap) {
  auto worker = RingOnlyWorker();
  Frame frame(64, 48, 64, 1);
  for (int i = 0; i < 10; ++i)
    Push(worker.get(), frame);
  auto info = worker->GetRingInfo();
  EXPECT_EQ(10u, info.slots.size());
  // Ten pushes fill slots 0 to 9, so the index stands at 9 and nothing has wrapped yet.
  EXPECT_EQ(9, info.push_index);
  EXPECT_EQ(0, info.push_wraps);
  Push(worker.get(), frame);
  info = worker->GetRingInfo();
  EXPECT_EQ(10u, info.slots.size());
  EXPECT_EQ(0, info.push_index);
  EXPECT_EQ(1, info.push_wraps);
}

TEST(BeautifyRing, SlotsKeepAStrideRoundedToFourAndGrowOnlyForLargerFrames) {
  auto worker = RingOnlyWorker();
  Frame odd(637, 20, 638, 3);
  Push(worker.get(), odd);
  auto info = worker->GetRingInfo();
  // Both the width of 637 and the stride of 638 round up to 640, while the slot keeps the true
  // width.
  EXPECT_EQ(640, info.slots[0].stride);
  EXPECT_EQ(637, info.slots[0].width);


  worker = RingOnlyWorker();
  Frame small(32, 16, 32, 5), large(128, 96, 128, 7);
  for (int i = 0; i < 10; ++i)
    Push(worker.get(), small);
  const size_t small_bytes = worker->GetRingInfo().slots[0].buffer_size;
  Push(worker.get(), large);  // wraps to slot 0, which grows
  const size_t grown = worker->GetRingInfo().slots[0].buffer_size;
  EXPECT_GT(grown, small_bytes);
  // The least that an I420 frame of 128 x 96 needs: 12288 bytes of luma and twice 3072 of chroma,
  // 18432 in all.
  EXPECT_GE(grown, static_cast<size_t>(128 * 96 + 2 * 64 * 48));
  // The large frame sits in slot 0, so nine small ones go to slots 1 to 9 and the tenth comes back
  // to 0.
  for (int i = 0; i < 10; ++i)
    Push(worker.get(), small);  // slot 0 again: the larger buffer is reused
  info = worker->GetRingInfo();
  EXPECT_EQ(0, info.push_index);
  EXPECT_EQ(grown, info.slots[0].buffer_size);
  EXPECT_EQ(32, info.slots[0].width);
}

TEST(BeautifyRing, PullBeforeProcessingGivesTheNewestFrameUnchanged) {
  // 640 x 481: an odd height, whose last chroma row once ran past the slot.
  struct Case {
    // 33 x 17 has odd sides and a stride wider than the picture, giving chroma of 17 x 9 with a
    // stride of 20. A stride of 638 is no multiple of four, so the slot's rows are longer than
    // those of the planes and must be copied one by one.
    int width, height, stride;
  } const kCases[] = {{640, 481, 640}, {33, 17, 40}, {638, 480, 638}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " stride " << c.stride);
    auto worker = RingOnlyWorker();
    Frame pushed(c.width, c.height, c.stride, 9);
    Push(worker.get(), pushed);
    // Another seed makes every byte differ from the pushed frame beforehand, so a byte that the
    // pull leaves out fails the comparison.
    Frame pulled(c.width, c.height, c.stride, 200);
    int width = 0, height = c.height;
    ASSERT_TRUE(worker->PullFrame(pulled.y.data(), pulled.u.data(), pulled.v.data(), &width,
                                  &height, pulled.strides));
    EXPECT_EQ(c.width, width);
    EXPECT_EQ(c.height, height);
    const int chroma_width = (c.width + 1) / 2;
    for (int row = 0; row < c.height; ++row) {
      // Only the picture's width is compared; at 33 with stride 40 the last 7 bytes of a row are
      // padding with no promised content.
      ASSERT_EQ(0, memcmp(&pushed.y[row * c.stride], &pulled.y[row * c.stride], c.width)) << row;
    }
    for (int row = 0; row < (c.height + 1) / 2; ++row) {
      const size_t at = static_cast<size_t>(row) * pushed.strides[1];
      ASSERT_EQ(0, memcmp(&pushed.u[at], &pulled.u[at], chroma_width)) << row;
      ASSERT_EQ(0, memcmp(&pushed.v[at], &pulled.v[at], chroma_width)) << row;
    }
  }
}

TEST(BeautifyRing, PullIntoPlanesTheFrameDoesNotFitAnswersFalse) {
  auto worker = RingOnlyWorker();
  Frame pushed(320, 240, 320, 1);
  Push(worker.get(), pushed);
  struct Case {
    const char* name;
    int height, stride;
  } const kCases[] = {{"other height", 180, 320}, {"narrower planes", 240, 160}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The pushed frame is 320 x 240. The first target has the right stride but only 180 rows; the
    // second has the right height, but its 160-byte rows cannot hold 320 pixels.
    Frame target(std::min(c.stride, 320), c.height, c.stride, 0);
    int width = 0, height = c.height;
    EXPECT_FALSE(worker->PullFrame(target.y.data(), target.u.data(), target.v.data(), &width,
                                   &height, target.strides));
  }
}

TEST(BeautifyRing, NothingToPullWithoutAPushOrFromAFailedWorker) {
  auto worker = RingOnlyWorker();
  Frame frame(16, 16, 16, 0);
  int width = 0, height = 16;
  // This worker has started, but its ring has had no push yet.
  EXPECT_FALSE(
      worker->PullFrame(frame.y.data(), frame.u.data(), frame.v.data(), &width, &height, frame.strides));
  BeautifyWorker never_started(true, WorkerSettings{});
  // Without a Start the push must be dropped, not stored: the ring stays without slots.
  never_started.PushFrame(frame.y.data(), frame.u.data(), frame.v.data(), 16, 16, frame.strides);
  EXPECT_TRUE(never_started.GetRingInfo().slots.empty());
}

}  // namespace
}  // namespace wystan
