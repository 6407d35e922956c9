// A synthetic camera picture for the face effects tests: a noisy skin-coloured
// ellipse on a non-skin background that has a sharp vertical edge, in I420.
#ifndef FACE_EFFECTS_TESTS_SYNTHETIC_FACE_H_
#define FACE_EFFECTS_TESTS_SYNTHETIC_FACE_H_

#include <functional>
#include <vector>

namespace wystan {

struct I420Picture {
  I420Picture(int width, int height);
  int width, height;
  int strides[3];
  std::vector<unsigned char> y, u, v;
  unsigned char* planes[3];
  unsigned char Y(int x, int yy) const { return y[static_cast<size_t>(yy) * strides[0] + x]; }
};

constexpr int kFaceWidth = 640;
constexpr int kFaceHeight = 480;
constexpr int kFaceCentreX = 240;
constexpr int kFaceCentreY = 240;
constexpr int kEdgeX = 500;  // background colour changes here

// |marker| sets the luma of the 16 x 16 top-left corner, to tell frames apart.
I420Picture MakeSyntheticFace(unsigned char marker = 40, bool with_face = true);

struct Region {
  double mean = 0;
  double variance = 0;
};
// Luma statistics of the pixels for which |inside| holds.
Region MeasureLuma(const I420Picture& picture, const std::function<bool(int, int)>& inside);
bool InsideFaceCore(int x, int y);
// The largest luma difference between two pictures where |inside| holds.
int MaxLumaDifference(const I420Picture& a, const I420Picture& b,
                      const std::function<bool(int, int)>& inside);

}  // namespace wystan

#endif  // FACE_EFFECTS_TESTS_SYNTHETIC_FACE_H_
