#ifndef SRC_VORLA_EXTENSION_SYSTEM_FRAME_I420_BLOCK_LAYOUT_H_
#define SRC_VORLA_EXTENSION_SYSTEM_FRAME_I420_BLOCK_LAYOUT_H_

#include <stdint.h>

namespace vorla_extension {

// The picture a frame block holds: the Y plane (width x height, stride width)
// at offset 0, then the U and V planes (chroma_width x chroma_height each,
// stride chroma_width). For rotation 90 and 270 the picture is the rotated
// one, so its width is the frame's height. Sizes are 64-bit: a side of 16384
// already gives a 402653184-byte picture.
struct I420BlockLayout {
  int32_t width = 0;
  int32_t height = 0;
  int32_t chroma_width = 0;
  int32_t chroma_height = 0;

  int64_t y_size() const { return static_cast<int64_t>(width) * height; }
  int64_t chroma_size() const { return static_cast<int64_t>(chroma_width) * chroma_height; }
  int64_t total_size() const { return y_size() + 2 * chroma_size(); }
};

// The largest side of a frame that may cross to the browser.
constexpr int32_t kMaxFrameSide = 16384;

// Whether |rotation| turns the picture a quarter (90 or 270 exactly).
bool IsQuarterTurn(int32_t rotation);

// The block picture of a |width| x |height| frame at |rotation|; false for a
// side <= 0 or > kMaxFrameSide.
bool ComputeI420BlockLayout(int32_t width,
                            int32_t height,
                            int32_t rotation,
                            I420BlockLayout* layout);

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_FRAME_I420_BLOCK_LAYOUT_H_
