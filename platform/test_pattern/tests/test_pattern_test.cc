/*
 * Draws pictures that carry the block code, reads the code back and compares the answer with what
 * was drawn. Spec builds the description that goes into the drawing call and again into Reads, so
 * the expected hash, frame number and orientation come from the same object as the pixels. In
 * between, a picture is left as drawn, resized by Scaled, damaged in one block or sent through
 * JPEG. Damaged, codeless and undersized pictures must be refused, not misread. One test looks at
 * the chroma samples directly instead of using a reader.
 */
#include "platform/test_pattern/test_pattern.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/jpeg_codec.h"

namespace {

using platform::test_pattern::CodeLayout;
using platform::test_pattern::I420Picture;
using platform::test_pattern::PatternReading;
using platform::test_pattern::PatternSpec;

// The face option keeps its default of off, so these pictures hold just the code and the bars.
PatternSpec Spec(const std::string& source, uint32_t frame, bool mirrored = false,
                 CodeLayout layout = CodeLayout::kProportional) {
  PatternSpec spec;
  spec.source = source;
  spec.frame_number = frame;
  spec.mirrored = mirrored;
  spec.layout = layout;
  return spec;
}

::testing::AssertionResult Reads(const PatternReading& reading, const PatternSpec& spec) {
  // Checked before the fields, so that a missing code is reported as such and not as a mismatch
  // against their default values.
  if (!reading.found)
    return ::testing::AssertionFailure() << "no code";
  if (reading.source_hash != platform::test_pattern::SourceHash(spec.source) ||
      reading.frame_number != spec.frame_number || reading.mirrored != spec.mirrored) {
    return ::testing::AssertionFailure()
           << "read hash " << reading.source_hash << " frame " << reading.frame_number
           << " mirrored " << reading.mirrored;
  }
  return ::testing::AssertionSuccess();
}

// The two dimensions scale independently, so the aspect may change too. Chroma sizes round up, as
// odd sizes need: 641 x 481 luma takes 321 x 241 chroma. Bilinear filtering mixes neighbouring
// pixels, so block edges may turn into greys between black and white.
I420Picture Scaled(const I420Picture& in, int width, int height) {
  I420Picture out;
  out.width = width;
  out.height = height;
  out.y.resize(static_cast<size_t>(width) * height);
  out.u.resize(static_cast<size_t>(out.chroma_stride()) * ((height + 1) / 2));
  out.v.resize(out.u.size());
  libyuv::I420Scale(in.y.data(), in.y_stride(), in.u.data(), in.chroma_stride(), in.v.data(),
                    in.chroma_stride(), in.width, in.height, out.y.data(), out.y_stride(),
                    out.u.data(), out.chroma_stride(), out.v.data(), out.chroma_stride(), width,
                    height, libyuv::kFilterBilinear);
  return out;
}

TEST(TestPattern, EveryFormReadsBackSourceFrameAndOrientation) {
  struct Case {
    const char* source;
    uint32_t frame;
    int width;
    int height;
    bool mirrored;
  } const kCases[] = {
      {"camera-0", 0, 640, 360, false},
      {"rtmp://127.0.0.1/live/s1", 1, 1280, 720, true},
      {"stream-7", 0xfffffffe, 641, 481, false},  // odd size
      {"", 42, 40, 24, true},                    // the smallest picture
      {"camera-1", 99, 320, 240, true},
  };
  // The frame numbers include 0 and 0xfffffffe, so a reader that took 0 for a missing code or lost
  // the high bits would fail here.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + (c.mirrored ? " mirrored" : ""));
    const PatternSpec spec = Spec(c.source, c.frame, c.mirrored);
    I420Picture i420;
    ASSERT_TRUE(platform::test_pattern::MakeI420(spec, c.width, c.height, &i420));
    EXPECT_TRUE(Reads(platform::test_pattern::ReadI420(i420.y.data(), i420.y_stride(), c.width,
                                                       c.height),
                      spec));

    // At width 40 a row has 120 bytes of pixels and a stride of 125. Code that stepped by width *
    // 3 instead would slip 5 bytes further with each row.
    const int stride = c.width * 3 + 5;  // a padded stride
    std::vector<uint8_t> rgb(static_cast<size_t>(stride) * c.height);
    ASSERT_TRUE(platform::test_pattern::DrawRgb24(spec, c.width, c.height, rgb.data(), stride));
    EXPECT_TRUE(
        Reads(platform::test_pattern::ReadRgb24(rgb.data(), stride, c.width, c.height), spec));

    std::vector<uint8_t> bmp = platform::test_pattern::MakeBmp(spec, c.width, c.height);
    ASSERT_FALSE(bmp.empty());
    EXPECT_TRUE(Reads(platform::test_pattern::ReadBmp(bmp.data(), bmp.size()), spec));
    // A file cut short is no picture.
    EXPECT_FALSE(platform::test_pattern::ReadBmp(bmp.data(), bmp.size() - 1).found);
  }
}

TEST(TestPattern, CodeHasNeutralChromaAndTheBarsMoveWithTheFrame) {
  I420Picture first;
  I420Picture second;
  ASSERT_TRUE(platform::test_pattern::MakeI420(Spec("s", 1), 320, 240, &first));
  ASSERT_TRUE(platform::test_pattern::MakeI420(Spec("s", 2), 320, 240, &second));
  // The first chroma_stride() entries are the top chroma row, which covers luma rows 0 and 1. Code
  // blocks are 240 / 24 = 10 rows high here, so those rows lie within the top row of blocks.
  for (int x = 0; x < first.chroma_stride(); ++x) {
    EXPECT_EQ(first.u[x], 128) << x;
    EXPECT_EQ(first.v[x], 128) << x;
  }
  // Chroma row 100 of 120 covers luma rows 200 and 201, well below the code, so the difference has
  // to come from the bars. The row starts at 160 * 100 = 16000, and the 160 samples compared are
  // its full width.
  const size_t body_row = static_cast<size_t>(first.chroma_stride()) * 100;
  EXPECT_NE(std::vector<uint8_t>(first.u.begin() + body_row, first.u.begin() + body_row + 160),
            std::vector<uint8_t>(second.u.begin() + body_row, second.u.begin() + body_row + 160));
}

TEST(TestPattern, ReadsAfterScalingToHalfAndQuarterWidthAndOtherAspects) {
  const PatternSpec spec = Spec("camera-0", 1234, true);
  I420Picture picture;
  ASSERT_TRUE(platform::test_pattern::MakeI420(spec, 1280, 720, &picture));
  struct Size {
    int width;
    int height;
  } const kSizes[] = {{640, 360}, {320, 180}, {320, 240}, {160, 120}, {1920, 1080}};
  // Blocks are 32 x 30 pixels in the 1280 x 720 original. They shrink to 4 x 5 at 160 x 120 and
  // grow to 48 x 45 at 1920 x 1080. The two 4:3 sizes stretch width and height by different
  // factors, so the reader must derive the block's two sides separately.
  for (const Size& size : kSizes) {
    I420Picture scaled = Scaled(picture, size.width, size.height);
    EXPECT_TRUE(Reads(platform::test_pattern::ReadI420(scaled.y.data(), scaled.y_stride(),
                                                       size.width, size.height),
                      spec))
        << size.width << "x" << size.height;
  }
}

TEST(TestPattern, CoveredOrAlteredBlockGivesNoCode) {
  const int kWidth = 640;
  const int kHeight = 360;
  I420Picture picture;
  ASSERT_TRUE(platform::test_pattern::MakeI420(Spec("camera-0", 5), kWidth, kHeight, &picture));
  const int block_width = kWidth / 40;
  const int block_height = kHeight / 24;
  struct Case {
    const char* name;
    int column;
    int row;
    int luma;  // -1: flip the block
  } const kCases[] = {
      {"grey cover over a data block", 10, 1, 128},
      {"flipped data block", 20, 0, -1},
      {"flipped block in the check value", 30, 2, -1},
      {"covered orientation mark", 0, 0, 16},
  };
  // Each case starts from a fresh copy, so a refusal is due to that case's block alone and not to
  // damage left by an earlier one.
  for (const Case& c : kCases) {
    I420Picture changed = picture;
    // Covers exactly one block of 16 x 15 pixels: column 10, row 1 is x 160 to 175 and y 15 to 29.
    for (int y = c.row * block_height; y < (c.row + 1) * block_height; ++y) {
      for (int x = c.column * block_width; x < (c.column + 1) * block_width; ++x) {
        uint8_t& pixel = changed.y[static_cast<size_t>(y) * kWidth + x];
        // Subtracting from 251 swaps 16 and 235, the black and white of video-range luma. A
        // flipped block thus stays perfectly clear, and only the check value can expose it,
        // whereas the grey cover makes the block itself unclear.
        pixel = c.luma < 0 ? static_cast<uint8_t>(251 - pixel) : static_cast<uint8_t>(c.luma);
      }
    }
    EXPECT_FALSE(
        platform::test_pattern::ReadI420(changed.y.data(), kWidth, kWidth, kHeight).found)
        << c.name;
  }
  // A picture without any code, and one too small to hold it.
  std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight, 128);
  EXPECT_FALSE(platform::test_pattern::ReadI420(grey.data(), kWidth, kWidth, kHeight).found);
  // One pixel narrower than the 40 x 24 picture that the first test draws successfully, which pins
  // the width limit from both sides.
  EXPECT_FALSE(platform::test_pattern::MakeI420(Spec("s", 1), 39, 24, &picture));
}

TEST(TestPattern, JpegSafeFormSurvivesAJpegRoundTrip) {
  for (bool mirrored : {false, true}) {
    for (int quality : {50, 90}) {
      SCOPED_TRACE(std::string(mirrored ? "mirrored" : "plain") + " quality " +
                   std::to_string(quality));
      const int kWidth = 640;
      const int kHeight = 360;
      // The layout in the spec steers only the drawing. ReadI420 has to be given the same layout
      // below, since its default is the proportional one, whose blocks would be 16 x 15 pixels at
      // this size.
      const PatternSpec spec = Spec("snapshot", 77, mirrored, CodeLayout::kJpegSafe);
      I420Picture picture;
      ASSERT_TRUE(platform::test_pattern::MakeI420(spec, kWidth, kHeight, &picture));
      // libyuv's RAW is R, G, B in memory, as the JPEG codec takes it.
      std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
      libyuv::I420ToRAW(picture.y.data(), picture.y_stride(), picture.u.data(),
                        picture.chroma_stride(), picture.v.data(), picture.chroma_stride(),
                        rgb.data(), kWidth * 3, kWidth, kHeight);
      std::vector<uint8_t> jpeg;
      ASSERT_EQ(platform::base::EncodeJpeg({rgb.data(), kWidth, kHeight, kWidth * 3u}, quality,
                                           &jpeg),
                platform::base::kJpegOk);
      std::vector<uint8_t> decoded;
      int width = 0;
      int height = 0;
      ASSERT_EQ(platform::base::DecodeJpeg(jpeg.data(), jpeg.size(), &decoded, &width, &height),
                platform::base::kJpegOk);
      // The planes take their size from what the decoder reports, not from kWidth and kHeight, so
      // the conversion and the reader work on the dimensions of the decoded picture.
      I420Picture back;
      back.width = width;
      back.height = height;
      back.y.resize(static_cast<size_t>(width) * height);
      back.u.resize(static_cast<size_t>(back.chroma_stride()) * ((height + 1) / 2));
      back.v.resize(back.u.size());
      libyuv::RAWToI420(decoded.data(), width * 3, back.y.data(), back.y_stride(), back.u.data(),
                        back.chroma_stride(), back.v.data(), back.chroma_stride(), width, height);
      EXPECT_TRUE(Reads(platform::test_pattern::ReadI420(back.y.data(), back.y_stride(), width,
                                                         height, CodeLayout::kJpegSafe),
                        spec));
    }
  }
}

}  // namespace
