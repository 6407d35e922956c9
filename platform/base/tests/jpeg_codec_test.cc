#include "platform/base/jpeg_codec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/whole_file.h"
#include "testing/support/claimed_jpeg.h"
#include "testing/support/process_probe.h"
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

// Noise, which JPEG cannot shrink much: its encoding outgrows the first room of a memory
// destination many times over.
struct Noise {
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kWidth * kHeight * 3);
  Noise() {
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : pixels) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
  }
  RgbPicture picture() const { return RgbPicture{pixels.data(), kWidth, kHeight, kWidth * 3}; }
};

// A picture made row by row in memory comes out byte for byte as the same picture written to
// a file, however often its room grew.
TEST(JpegCodec, APictureThatOutgrowsItsRoomIsWholeInMemory) {
  Noise noise;
  zarn_testing::TempFolder folder;
  ASSERT_EQ(platform::base::WriteJpegFile(folder.Path("noise.jpg"), noise.picture(), 95),
            platform::base::kJpegOk);
  std::string file;
  ASSERT_TRUE(platform::base::ReadWholeFile(folder.Path("noise.jpg"), &file));
  ASSERT_GT(file.size(), 1024u * 1024);
  std::vector<std::uint8_t> rows;
  ASSERT_EQ(platform::base::EncodeJpegRows(
                Noise::kWidth, Noise::kHeight, 95,
                [&](int y, std::uint8_t* row) {
                  std::memcpy(row, noise.pixels.data() + static_cast<std::size_t>(y) * Noise::kWidth * 3,
                              Noise::kWidth * 3);
                },
                &rows),
            platform::base::kJpegOk);
  EXPECT_EQ(std::string(rows.begin(), rows.end()), file);
  std::vector<std::uint8_t> whole;
  ASSERT_EQ(platform::base::EncodeJpeg(noise.picture(), 95, &whole), platform::base::kJpegOk);
  EXPECT_EQ(whole, rows);
}

// A stop flag set while a picture is made ends the work before the next row, whichever row it
// is: before the first, once the output has grown many times, and before the last. Each stop
// frees what the picture held exactly once (the sanitizer builds see a double free), and the
// caller's vector is left as it was.
TEST(JpegCodec, AStopAtAnyRowEndsEncodingAndFreesItsBytesOnce) {
  Noise noise;
  for (const int stop_before : {0, 1, Noise::kHeight / 2, Noise::kHeight - 1}) {
    SCOPED_TRACE(stop_before);
    std::atomic<bool> stop{stop_before == 0};
    int rows = 0;
    std::vector<std::uint8_t> out = {1, 2, 3};
    const int encoded = platform::base::EncodeJpegRows(
        Noise::kWidth, Noise::kHeight, 95,
        [&](int y, std::uint8_t* row) {
          std::memcpy(row, noise.pixels.data() + static_cast<std::size_t>(y) * Noise::kWidth * 3,
                      Noise::kWidth * 3);
          if (++rows == stop_before)
            stop = true;
        },
        &out, nullptr, &stop);
    EXPECT_EQ(encoded, platform::base::kJpegStopped);
    EXPECT_EQ(rows, stop_before);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

// A decode whose stop is set gives up before its first row and leaves nothing.
TEST(JpegCodec, AStopEndsDecoding) {
  std::atomic<bool> stop{true};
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

namespace {

struct DecodeInChild {
  int result = -1;
  long growth_kib = -1;  // how far the decode raised the child's peak
};

// Decodes |bytes| in a child of its own, so that the child's peak is the decode's alone.
DecodeInChild DecodeInAChild(const std::string& bytes) {
  int pipe_ends[2];
  DecodeInChild outcome;
  if (pipe(pipe_ends) != 0)
    return outcome;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const long before = zarn_testing::StatusKib(0, "VmHWM:");
    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0;
    DecodeInChild found;
    found.result = platform::base::DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size(), &rgb, &width, &height);
    found.growth_kib = zarn_testing::StatusKib(0, "VmHWM:") - before;
    const bool sent = write(pipe_ends[1], &found, sizeof(found)) == sizeof(found);
    _exit(sent ? 0 : 1);
  }
  close(pipe_ends[1]);
  if (child > 0) {
    if (read(pipe_ends[0], &outcome, sizeof(outcome)) != sizeof(outcome))
      outcome = DecodeInChild();
    int status = 0;
    waitpid(child, &status, 0);
  }
  close(pipe_ends[0]);
  return outcome;
}

// A few hundred bytes of progressive JPEG may claim a picture of gigabytes; libjpeg sizes the
// picture's coefficients from that header alone as it starts. A claim past the pixel bound is
// refused before that, and one within it whose coefficients outgrow libjpeg's own bound is
// refused by libjpeg: neither takes the memory it claims. A claim within both is decoded.
TEST(JpegCodec, AHeaderClaimingGigabytesIsRefusedBeforeTheMemoryIsTaken) {
  struct Case {
    const char* name;
    int side;
    bool full_colour;
    int result;
    long max_growth_kib;
  } const cases[] = {
      {"20000 squared", 20000, false, platform::base::kJpegTooLarge, 16 * 1024},
      {"65500 squared", 65500, false, platform::base::kJpegTooLarge, 16 * 1024},
      {"9000 squared, full colour", 9000, true, platform::base::kJpegLibraryError, 16 * 1024},
      // 48 MiB of pixels and as much of coefficients, which a sanitizer's shadow multiplies:
      // this row is about the answer, not the peak.
      {"4000 squared", 4000, false, platform::base::kJpegOk, LONG_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = zarn_testing::ProgressiveJpegClaiming(c.side, c.side, c.full_colour);
    ASSERT_FALSE(bytes.empty());
    ASSERT_LT(bytes.size(), 1024u);
    const DecodeInChild decoded = DecodeInAChild(bytes);
    EXPECT_EQ(decoded.result, c.result);
    EXPECT_GE(decoded.growth_kib, 0);
    EXPECT_LT(decoded.growth_kib, c.max_growth_kib);
  }
}

}  // namespace
