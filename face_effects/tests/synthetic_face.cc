/*
 * Draws a repeatable I420 test picture and measures its luma over whatever region a predicate
 * picks. The drawn face and the core predicate share one ellipse test at different scales, so a
 * measurement of the core stays clear of the face's outline.
 */
#include "face_effects/tests/synthetic_face.h"

#include <algorithm>
#include <cstdlib>

namespace wystan {

I420Picture::I420Picture(int width, int height)
    : width(width), height(height), strides{width, (width + 1) / 2, (width + 1) / 2} {
  // Chroma sizes round up, so a width of 5 gets a chroma stride of 3. The plane pointers refer to
  // these vectors' buffers, so resizing a vector later would leave them dangling.
  y.resize(static_cast<size_t>(width) * height);
  u.resize(static_cast<size_t>(strides[1]) * ((height + 1) / 2));
  v.resize(u.size());
  planes[0] = y.data();
  planes[1] = u.data();
  planes[2] = v.data();
}

namespace {

bool InEllipse(int x, int y, double scale) {
  const double dx = (x - kFaceCentreX) / (110.0 * scale);
  const double dy = (y - kFaceCentreY) / (140.0 * scale);
  return dx * dx + dy * dy <= 1.0;
}

}  // namespace

bool InsideFaceCore(int x, int y) {
  return InEllipse(x, y, 0.8);
}

I420Picture MakeSyntheticFace(unsigned char marker, bool with_face) {
  I420Picture picture(kFaceWidth, kFaceHeight);
  unsigned int seed = 12345;
  for (int y = 0; y < kFaceHeight; ++y) {
    for (int x = 0; x < kFaceWidth; ++x) {
      // Advanced for every pixel, in the face or not, so the noise at a given place does not
      // depend on the marker or on with_face. The unsigned arithmetic wraps by definition.
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) % 41) - 20;  // -20..20
      int luma = x < kEdgeX ? 70 : 190;
      if (with_face && InEllipse(x, y, 1.0))
        luma = 165 + noise;
      if (x < 16 && y < 16)
        luma = marker;
      picture.y[static_cast<size_t>(y) * kFaceWidth + x] = static_cast<unsigned char>(luma);
    }
  }
  for (int y = 0; y < kFaceHeight / 2; ++y) {
    for (int x = 0; x < kFaceWidth / 2; ++x) {
      const size_t at = static_cast<size_t>(y) * picture.strides[1] + x;
      // One chroma sample covers 2 x 2 luma pixels and follows the top-left one: sample 120 is
      // judged at luma column 240.
      const bool skin = with_face && InEllipse(2 * x, 2 * y, 1.0);
      // Skin chroma; blue-grey left of the edge, greenish right of it.
      picture.u[at] = skin ? 105 : (2 * x < kEdgeX ? 160 : 100);
      picture.v[at] = skin ? 155 : (2 * x < kEdgeX ? 110 : 100);
    }
  }
  return picture;
}

Region MeasureLuma(const I420Picture& picture, const std::function<bool(int, int)>& inside) {
  double sum = 0, squares = 0;
  long count = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (!inside(x, y))
        continue;
      const double value = picture.Y(x, y);
      sum += value;
      squares += value * value;
      ++count;
    }
  }
  Region region;
  // An empty region keeps the zero defaults instead of dividing by zero. Lumas 10 and 20 give mean
  // 15 and variance 250 - 225 = 25.
  if (count > 0) {
    region.mean = sum / count;
    region.variance = squares / count - region.mean * region.mean;
  }
  return region;
}

int MaxLumaDifference(const I420Picture& a, const I420Picture& b,
                      const std::function<bool(int, int)>& inside) {
  // The loops take their bounds from a, so b must be at least as large. If no pixel is inside, the
  // result is 0.
  int largest = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (inside(x, y))
        largest = std::max(largest, std::abs(a.Y(x, y) - b.Y(x, y)));
    }
  }
  return largest;
}

}  // namespace wystan
