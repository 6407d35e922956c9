// The picture the frame pusher sends: every sample is a small function of its
// plane, position and the frame's number, so a receiver can check each byte
// of a frame it did not see being made.
#ifndef TESTING_PLUGINS_FRAME_PUSHER_SYNTHETIC_FRAME_H_
#define TESTING_PLUGINS_FRAME_PUSHER_SYNTHETIC_FRAME_H_

#include <cstdint>
#include <vector>

namespace zarn_testing {

enum SyntheticPlane { kPlaneY = 0, kPlaneU = 1, kPlaneV = 2 };

// The pusher makes this many pictures up front and sends frame n with picture
// n % kSyntheticPictures, so making pictures does not slow the stream.
constexpr uint32_t kSyntheticPictures = 4;

inline uint8_t SyntheticSample(int plane, int x, int y, uint32_t frame) {
  return static_cast<uint8_t>(x * (3 + plane) + y * (7 + 2 * plane) + frame * (1 + plane) +
                              plane * 40);
}

// A width x height I420 frame with tight strides (chroma (width + 1) / 2).
struct SyntheticI420Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;

  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return (height + 1) / 2; }

  void Fill(int w, int h, uint32_t frame) {
    width = w;
    height = h;
    y.resize(static_cast<size_t>(w) * h);
    u.resize(static_cast<size_t>(chroma_width()) * chroma_height());
    v.resize(u.size());
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col)
        y[static_cast<size_t>(row) * w + col] = SyntheticSample(kPlaneY, col, row, frame);
    for (int row = 0; row < chroma_height(); ++row) {
      for (int col = 0; col < chroma_width(); ++col) {
        const size_t at = static_cast<size_t>(row) * chroma_width() + col;
        u[at] = SyntheticSample(kPlaneU, col, row, frame);
        v[at] = SyntheticSample(kPlaneV, col, row, frame);
      }
    }
  }
};

}  // namespace zarn_testing

#endif  // TESTING_PLUGINS_FRAME_PUSHER_SYNTHETIC_FRAME_H_
