/*
 * Turns a frame's size and rotation into the plane sizes of its block, and leaves the caller's
 * layout untouched when it refuses a side.
 */
#include "src/vorla_extension_system/frame/i420_block_layout.h"

namespace vorla_extension {

bool IsQuarterTurn(int32_t rotation) {
  return rotation == 90 || rotation == 270;
}

bool ComputeI420BlockLayout(int32_t width,
                            int32_t height,
                            int32_t rotation,
                            I420BlockLayout* layout) {
  if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide)
    return false;
  const bool swap = IsQuarterTurn(rotation);
  layout->width = swap ? height : width;
  layout->height = swap ? width : height;
  // Rounded up for odd sides: a 5 x 3 picture gets 3 x 2 chroma.
  layout->chroma_width = (layout->width + 1) / 2;
  layout->chroma_height = (layout->height + 1) / 2;
  return true;
}

}  // namespace vorla_extension
