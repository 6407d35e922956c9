// Paints the root window's shadow: a nine-patch style image whose top row and
// left column mark the stretchable columns and rows (dark opaque pixels). The
// inside of the image (without that one-pixel frame) is stretched to the
// border window's size, only along the marked segments, so the corners and
// edges keep their shape.
#ifndef PLATFORM_DUI_SHADOW_PAINTER_H_
#define PLATFORM_DUI_SHADOW_PAINTER_H_

#include <QImage>

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace dui {

class ShadowPainter {
 public:
  // (start, length) in the image's inner coordinates.
  using Segment = std::pair<int, int>;

  // Loads the image (a missing or unreadable file gives an empty painter that
  // draws nothing) and prepares a canvas of the image's size.
  explicit ShadowPainter(const std::string& image_path);

  // Redraws the canvas for |width| x |height|; nothing when either is not
  // positive.
  void Resize(int width, int height);

  const QImage& canvas() const { return canvas_; }
  const std::vector<Segment>& horizontal_segments() const { return horizontal_segments_; }
  const std::vector<Segment>& vertical_segments() const { return vertical_segments_; }

 private:
  // The target size of every column (or row) of the grid the segments cut
  // the inner image into, for a target of |target| pixels.
  static std::vector<Segment> Layout(const std::vector<Segment>& segments, int inner_length,
                                     int image_length, int target, std::vector<int>* sizes);

  QImage image_;
  QImage canvas_;
  std::vector<Segment> horizontal_segments_;
  std::vector<Segment> vertical_segments_;
};

}  // namespace dui
}  // namespace platform

#endif  // PLATFORM_DUI_SHADOW_PAINTER_H_
