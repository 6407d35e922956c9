// BMP file images of one captured frame, as the snapshot page method returns
// them.
#ifndef PLUGINS_TESKIN_SNAPSHOT_BITMAP_H_
#define PLUGINS_TESKIN_SNAPSHOT_BITMAP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ems {

// The largest width or height a frame may have; sizes are computed in 64
// bits below it, so no product overflows.
constexpr int kMaxFrameSide = 16384;

// True when 0 < width, height <= kMaxFrameSide.
bool IsFrameSizeUsable(int width, int height);

// Packed 3-byte pixels (B, G, R), top row first, 3 x width bytes per row:
// a 24-bit BMP with bottom-up rows padded with zero bytes to a multiple of 4.
std::string MakeBmp24(const uint8_t* rgb24, int width, int height);

// 4-byte pixels as the sender gave them: a 32-bit BMP holding exactly
// 4 x width x height bytes. With |reverse_pixels| the pixel order over the
// whole frame is reversed (the last pixel first).
std::string MakeBmp32(const uint8_t* pixels, int width, int height, bool reverse_pixels);

}  // namespace ems

#endif  // PLUGINS_TESKIN_SNAPSHOT_BITMAP_H_
