// The picture the simulated media SDKs show in place of camera and screen
// content. Along its top rows lies a block code of black and white luma blocks
// with neutral chroma, which carries a hash of the source's name, the frame
// number and a check value; below it, colour bars move with the frame number.
// Every receiver of a frame can read the code back from the pixels to check
// where the frame came from, its order and its losses.
//
// The code's blocks are sized in proportion to the picture (a fortieth of the
// width, a twenty-fourth of the height), so a frame scaled to another size,
// even with another aspect, still reads. The JPEG-safe layout instead uses
// 8 x 8 blocks on the 8-pixel grid from the top-left corner, which survive
// JPEG coding; it needs a picture at least 320 pixels wide.
//
// The reader answers the source hash, the frame number and whether the
// picture is mirrored left to right, or "no code" when a block is unclear or
// the check value fails (for example a block covered by a composed picture);
// never a wrong value.
#ifndef PLATFORM_TEST_PATTERN_TEST_PATTERN_H_
#define PLATFORM_TEST_PATTERN_TEST_PATTERN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace test_pattern {

enum class CodeLayout {
  kProportional,
  kJpegSafe,
};

struct PatternSpec {
  std::string source;  // a device id, URL or stream id
  uint32_t frame_number = 0;
  bool mirrored = false;  // left to right
  CodeLayout layout = CodeLayout::kProportional;
  // A noisy, skin-coloured ellipse in the middle of the picture, below the
  // code rows, so that face effects have a face to find and smooth. I420
  // only.
  bool face = false;
};

struct PatternReading {
  bool found = false;
  uint32_t source_hash = 0;
  uint32_t frame_number = 0;
  bool mirrored = false;
};

// The 32-bit hash the code carries for a source name.
uint32_t SourceHash(const std::string& source);

// Whether a picture of this size can hold the code of |layout|.
bool FitsCode(int width, int height, CodeLayout layout);

// I420 into caller planes; chroma planes have (width + 1) / 2 columns and
// (height + 1) / 2 rows. false, writing nothing, when the size cannot hold the
// code or a stride is too small.
bool DrawI420(const PatternSpec& spec,
              int width,
              int height,
              uint8_t* y,
              int y_stride,
              uint8_t* u,
              int u_stride,
              uint8_t* v,
              int v_stride);

// An I420 picture with tight strides (width and (width + 1) / 2).
struct I420Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
  int y_stride() const { return width; }
  int chroma_stride() const { return (width + 1) / 2; }
};
bool MakeI420(const PatternSpec& spec, int width, int height, I420Picture* picture);

// Packed RGB24 as libyuv and BMP files store it: bytes B, G, R per pixel, top
// row first, |stride| bytes per row.
bool DrawRgb24(const PatternSpec& spec, int width, int height, uint8_t* data, int stride);

// A whole 24-bit BMP file (bottom-up rows padded to four bytes); empty when
// the size cannot hold the code.
std::vector<uint8_t> MakeBmp(const PatternSpec& spec, int width, int height);

// Readers of every form. ReadI420 reads only the Y plane.
PatternReading ReadI420(const uint8_t* y,
                        int y_stride,
                        int width,
                        int height,
                        CodeLayout layout = CodeLayout::kProportional);
PatternReading ReadRgb24(const uint8_t* data,
                         int stride,
                         int width,
                         int height,
                         CodeLayout layout = CodeLayout::kProportional);
// A 24-bit BMP file, bottom-up or top-down; "no code" for anything else.
PatternReading ReadBmp(const uint8_t* file,
                       size_t size,
                       CodeLayout layout = CodeLayout::kProportional);

}  // namespace test_pattern
}  // namespace platform

#endif  // PLATFORM_TEST_PATTERN_TEST_PATTERN_H_
