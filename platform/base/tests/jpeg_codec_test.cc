#include "platform/base/jpeg_codec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/whole_file.h"
#include "testing/support/temp_folder.h"

namespace {

using platform::base::RgbPicture;

// Left half red, right half blue, with a padded stride.
struct TwoColours {
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 32;
  static constexpr std::size_t kStride = kWidth * 3 + 5;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kStride * kHeight, 0);
  TwoColours() {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* pixel = &pixels[kStride * y + x * 3];
        pixel[x < kWidth / 2 ? 0 : 2] = 255;
      }
    }
  }
  RgbPicture picture() const { return RgbPicture{pixels.data(), kWidth, kHeight, kStride}; }
};

bool Near(const std::uint8_t* pixel, int r, int g, int b) {
  return std::abs(pixel[0] - r) < 24 && std::abs(pixel[1] - g) < 24 && std::abs(pixel[2] - b) < 24;
}

TEST(JpegCodec, FileAndMemoryRoundTripKeepTheColours) {
  zarn_testing::TempFolder folder;
  TwoColours source;
  const std::string path = folder.Path("two.jpg");
  ASSERT_EQ(platform::base::WriteJpegFile(path, source.picture(), 95), platform::base::kJpegOk);
  std::string file;
  ASSERT_TRUE(platform::base::ReadWholeFile(path, &file));
  std::vector<std::uint8_t> encoded;
  ASSERT_EQ(platform::base::EncodeJpeg(source.picture(), 95, &encoded), platform::base::kJpegOk);
  EXPECT_EQ(std::string(encoded.begin(), encoded.end()), file);

  std::vector<std::uint8_t> rgb;
  int width = 0, height = 0;
  ASSERT_EQ(platform::base::DecodeJpeg(encoded.data(), encoded.size(), &rgb, &width, &height),
            platform::base::kJpegOk);
  ASSERT_EQ(width, TwoColours::kWidth);
  ASSERT_EQ(height, TwoColours::kHeight);
  EXPECT_TRUE(Near(&rgb[(16 * width + 8) * 3], 255, 0, 0));
  EXPECT_TRUE(Near(&rgb[(16 * width + 56) * 3], 0, 0, 255));
}

// libjpeg's own handler would call exit() here and end the test program.
TEST(JpegCodec, LibraryErrorsReturnToTheCallerInsteadOfEndingTheProcess) {
  TwoColours source;
  std::string error;
  // A device is no picture file: it is refused, never replaced.
  EXPECT_EQ(platform::base::WriteJpegFile("/dev/full", source.picture(), 90, &error),
            platform::base::kJpegOpenFailed);
  struct stat device {};
  ASSERT_EQ(lstat("/dev/full", &device), 0);
  EXPECT_TRUE(S_ISCHR(device.st_mode));

  std::vector<std::uint8_t> encoded;
  ASSERT_EQ(platform::base::EncodeJpeg(source.picture(), 90, &encoded), platform::base::kJpegOk);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  } const kCases[] = {
      {"not a JPEG", std::vector<std::uint8_t>(100, 0x42)},
      {"header only", std::vector<std::uint8_t>(encoded.begin(), encoded.begin() + 20)},
  };
  for (const Case& c : kCases) {
    std::vector<std::uint8_t> rgb(3, 1);
    int width = -1, height = -1;
    error.clear();
    EXPECT_EQ(platform::base::DecodeJpeg(c.data.data(), c.data.size(), &rgb, &width, &height,
                                         &error),
              platform::base::kJpegLibraryError)
        << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_TRUE(rgb.empty()) << c.name;
    EXPECT_EQ(width, -1) << c.name;
  }
}

TEST(JpegCodec, BadArgumentsAreRefusedBeforeLibjpegSeesThem) {
  TwoColours source;
  RgbPicture narrow_stride = source.picture();
  narrow_stride.stride = TwoColours::kWidth * 3 - 1;
  RgbPicture no_pixels = source.picture();
  no_pixels.pixels = nullptr;
  RgbPicture empty = source.picture();
  empty.height = 0;
  std::vector<std::uint8_t> out;
  for (const RgbPicture& picture : {narrow_stride, no_pixels, empty})
    EXPECT_EQ(platform::base::EncodeJpeg(picture, 90, &out), platform::base::kJpegBadArguments);
  EXPECT_EQ(platform::base::EncodeJpeg(source.picture(), 0, &out),
            platform::base::kJpegBadArguments);
  EXPECT_EQ(platform::base::WriteJpegFile("/nonexistent-folder/x.jpg", source.picture(), 90),
            platform::base::kJpegOpenFailed);
}

}  // namespace

// A stop flag set while a picture is made or read ends the work before the next row: a thread
// that waits for a 14400-row page waits for one row.
TEST(JpegCodec, AStopBetweenRowsEndsEncodingAndDecoding) {
  constexpr int kSide = 14400;
  std::atomic<bool> stop{false};
  int rows = 0;
  std::vector<std::uint8_t> out;
  const int encoded = platform::base::EncodeJpegRows(
      kSide, kSide, 90,
      [&](int y, std::uint8_t* row) {
        std::memset(row, y & 0xff, static_cast<size_t>(kSide) * 3);
        if (++rows == 10)
          stop = true;
      },
      &out, nullptr, &stop);
  EXPECT_EQ(encoded, platform::base::kJpegStopped);
  EXPECT_EQ(rows, 10);
  EXPECT_TRUE(out.empty());

  TwoColours source;
  std::vector<std::uint8_t> small;
  ASSERT_EQ(platform::base::EncodeJpeg(source.picture(), 95, &small), platform::base::kJpegOk);
  std::vector<std::uint8_t> rgb;
  int width = 0, height = 0;
  EXPECT_EQ(platform::base::DecodeJpeg(small.data(), small.size(), &rgb, &width, &height, nullptr,
                                       &stop),
            platform::base::kJpegStopped);
  EXPECT_TRUE(rgb.empty());
}
