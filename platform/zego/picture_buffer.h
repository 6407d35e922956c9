// The pixels of one simulated source (a capture, a played stream, a mix),
// drawn as the test pattern and reused from frame to frame.
#ifndef PLATFORM_ZEGO_PICTURE_BUFFER_H_
#define PLATFORM_ZEGO_PICTURE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/test_pattern/test_pattern.h"

namespace platform {
namespace zego {

struct PictureBuffer {
  std::vector<uint8_t> y, u, v;
  bool Draw(const std::string& source, uint32_t frame_number, int width, int height) {
    const int chroma_width = (width + 1) / 2;
    const size_t chroma = static_cast<size_t>(chroma_width) * ((height + 1) / 2);
    y.resize(static_cast<size_t>(width) * height);
    u.resize(chroma);
    v.resize(chroma);
    platform::test_pattern::PatternSpec spec;
    spec.source = source;
    spec.frame_number = frame_number;
    return platform::test_pattern::DrawI420(spec, width, height, y.data(), width, u.data(),
                                            chroma_width, v.data(), chroma_width);
  }
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_PICTURE_BUFFER_H_
