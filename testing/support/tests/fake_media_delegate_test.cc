#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "testing/support/fake_extension_host_delegates.h"

namespace {

// A frame whose planes have padded strides and an odd size, each byte telling
// its plane, row and column, so that a copy that uses the wrong stride or row
// count shows.
struct PaddedFrame {
  static constexpr int kWidth = 5;
  static constexpr int kHeight = 3;
  static constexpr int kYStride = 8;
  static constexpr int kChromaStride = 4;
  std::vector<uint8_t> y = std::vector<uint8_t>(kYStride * kHeight, 0xee);
  std::vector<uint8_t> u = std::vector<uint8_t>(kChromaStride * 2, 0xee);
  std::vector<uint8_t> v = std::vector<uint8_t>(kChromaStride * 2, 0xee);
  PaddedFrame() {
    for (int row = 0; row < kHeight; ++row)
      for (int col = 0; col < kWidth; ++col)
        y[row * kYStride + col] = static_cast<uint8_t>(row * 16 + col);
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 3; ++col) {
        u[row * kChromaStride + col] = static_cast<uint8_t>(0x40 + row * 16 + col);
        v[row * kChromaStride + col] = static_cast<uint8_t>(0x80 + row * 16 + col);
      }
  }
  int Send(zarn_testing::FakeMediaDelegate* media, const char* path) {
    return media->OnIncomingCapturedI420Data("VM", 2, path, 2, y.data(), u.data(), v.data(),
                                             kYStride, kChromaStride, kChromaStride, kWidth,
                                             kHeight, 24.0f, 370, 0, 0, "live");
  }
};

TEST(FakeMediaDelegate, CopiesI420PlanesWithOddSizesAndKeepsTheLastFramesPerPath) {
  zarn_testing::FakeMediaDelegate media;
  media.set_frames_kept_per_path(2);
  PaddedFrame frame;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(frame.Send(&media, "r1"), 0);
  ASSERT_EQ(frame.Send(&media, "r2"), 0);

  EXPECT_EQ(media.frame_count("r1"), 3u);
  EXPECT_EQ(media.frame_count("r2"), 1u);
  EXPECT_EQ(media.frame_count(), 4u);
  auto kept = media.frames("r1");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].sequence, 2u);
  EXPECT_EQ(kept[1].sequence, 3u);
  ASSERT_EQ(media.frames().size(), 3u);
  EXPECT_EQ(media.frames().back().path, "r2");

  const zarn_testing::RecordedFrame& f = kept[1];
  EXPECT_TRUE(f.i420);
  EXPECT_EQ(f.provider, "VM");
  EXPECT_EQ(f.extension_name, "live");
  EXPECT_EQ(f.rotation, 370);
  EXPECT_FLOAT_EQ(f.frame_rate, 24.0f);
  EXPECT_EQ(f.y_stride, PaddedFrame::kYStride);
  const std::vector<uint8_t> expected_y = {0, 1, 2, 3, 4, 16, 17, 18, 19, 20, 32, 33, 34, 35, 36};
  const std::vector<uint8_t> expected_u = {0x40, 0x41, 0x42, 0x50, 0x51, 0x52};
  const std::vector<uint8_t> expected_v = {0x80, 0x81, 0x82, 0x90, 0x91, 0x92};
  EXPECT_EQ(f.y, expected_y);
  EXPECT_EQ(f.u, expected_u);
  EXPECT_EQ(f.v, expected_v);
}

TEST(FakeMediaDelegate, WaitsForFramesUnderAPathWithABound) {
  zarn_testing::FakeMediaDelegate media;
  PaddedFrame frame;
  std::thread sender([&] {
    for (int i = 0; i < 5; ++i)
      frame.Send(&media, "r1");
  });
  EXPECT_TRUE(media.WaitForFrames("r1", 5));
  sender.join();
  // Nothing more comes: the bound ends the wait.
  EXPECT_FALSE(media.WaitForFrames("r1", 6, std::chrono::milliseconds(20)));
  EXPECT_FALSE(media.WaitForFrames("other", 1, std::chrono::milliseconds(1)));
}

TEST(FakeMediaDelegate, RecordsProvidersWithTheirLengths) {
  zarn_testing::FakeMediaDelegate media;
  EXPECT_EQ(media.RegisterProvider("VMxyz", 2, nullptr), 0);
  EXPECT_EQ(media.RegisterProvider("ZEGO", 4, nullptr), 0);
  auto providers = media.providers();
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0].name, "VM");
  EXPECT_EQ(providers[0].length, 2);
  EXPECT_EQ(providers[1].name, "ZEGO");
}

}  // namespace
