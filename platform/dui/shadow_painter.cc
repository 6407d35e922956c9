/*
 * Turns a marked image into a shadow canvas of any requested size. The constructor loads the image
 * and scans its marker row and column once; each Resize then lays out columns and rows
 * independently and copies the grid cell by cell onto a fresh canvas. If loading fails, the image
 * stays null and Resize returns early.
 */
#include "platform/dui/shadow_painter.h"

#include <QPainter>
#include <QString>

#include <cmath>
#include <cstdlib>

namespace platform {
namespace dui {

namespace {

// At least half opaque and dark in every channel: an opaque grey of 127 counts, one of 128 does
// not.
bool IsMarker(QRgb pixel) {
  return qAlpha(pixel) >= 128 && qRed(pixel) < 128 && qGreen(pixel) < 128 && qBlue(pixel) < 128;
}

// Runs of markers along row 0 (|horizontal|) or column 0, each as (start - 1,
// length): the frame pixel before the inner image shifts coordinates by one.
std::vector<ShadowPainter::Segment> ScanMarkers(const QImage& image, bool horizontal) {
  std::vector<ShadowPainter::Segment> segments;
  const int length = horizontal ? image.width() : image.height();
  auto marker = [&](int i) { return IsMarker(horizontal ? image.pixel(i, 0) : image.pixel(0, i)); };
  // Index 0 is the frame's corner, so the scan starts at 1. In a 12-pixel row with markers at 4 to
  // 7, the run begins at 4 and is stored as (3, 4).
  int i = 1;
  while (i + 1 < length) {
    if (!marker(i)) {
      ++i;
      continue;
    }
    const int begin = i;
    while (i + 1 < length && marker(i + 1))
      ++i;
    segments.emplace_back(begin - 1, i - begin + 1);
    ++i;
  }
  return segments;
}

}  // namespace

ShadowPainter::ShadowPainter(const std::string& image_path) {
  QImage loaded(QString::fromStdString(image_path));
  if (loaded.isNull())
    return;
  image_ = loaded.convertToFormat(QImage::Format_ARGB32);
  horizontal_segments_ = ScanMarkers(image_, true);
  vertical_segments_ = ScanMarkers(image_, false);
  canvas_ = QImage(image_.size(), QImage::Format_ARGB32);
  canvas_.fill(Qt::transparent);
}

std::vector<ShadowPainter::Segment> ShadowPainter::Layout(const std::vector<Segment>& segments,
                                                          int inner_length, int image_length,
                                                          int target, std::vector<int>* sizes) {
  // The grid's strips as (source start, source length); |sizes| gets their
  // target lengths. Fixed strips keep theirs; stretched strips share what the
  // fixed ones leave, with the rounding error carried so the total stays exact.
  int stretchable = 0;
  for (const Segment& segment : segments)
    stretchable += segment.second;
  // target - (image_length - 2 - stretchable) is the room left beside the fixed strips. With a
  // 12-pixel image, 4 stretchable pixels and a target of 30, that is 24, so the factor is 6.
  // Without markers nothing stretches.
  const double factor =
      stretchable > 0 ? static_cast<double>(target - image_length + 2 + stretchable) / stretchable
                      : 0.0;
  std::vector<Segment> strips;
  sizes->clear();
  double error = 0.0;
  int position = 0;
  for (const Segment& segment : segments) {
    // The gap before a segment is a fixed strip and keeps its source length; adjoining segments
    // leave no gap.
    if (segment.first > position) {
      strips.emplace_back(position, segment.first - position);
      sizes->push_back(segment.first - position);
    }
    const double exact = segment.second * factor;
    // For an exact size of 24, ceil(24.5) gives 25 and an error of 1, so the correction below
    // takes one pixel back and yields 24.
    int n = static_cast<int>(std::ceil(exact + 0.5));
    error += n - exact;
    if (std::fabs(error) >= 1.0) {
      if (error < 0) {
        ++n;
        error += 1.0;
      } else {
        --n;
        error -= 1.0;
      }
    }
    strips.push_back(segment);
    sizes->push_back(n);
    position = segment.first + segment.second;
  }
  // What follows the last segment is fixed as well; without segments this is the entire inner
  // length.
  if (position < inner_length) {
    strips.emplace_back(position, inner_length - position);
    sizes->push_back(inner_length - position);
  }
  return strips;
}

// A size that is not positive keeps the previous canvas, whereas an image with no pixels inside
// its frame leaves a blank canvas of the new size.
void ShadowPainter::Resize(int width, int height) {
  if (width <= 0 || height <= 0 || image_.isNull())
    return;
  canvas_ = QImage(width, height, QImage::Format_ARGB32);
  canvas_.fill(Qt::transparent);
  const int inner_width = image_.width() - 2;
  const int inner_height = image_.height() - 2;
  if (inner_width <= 0 || inner_height <= 0)
    return;
  std::vector<int> column_sizes;
  std::vector<int> row_sizes;
  const std::vector<Segment> columns =
      Layout(horizontal_segments_, inner_width, image_.width(), width, &column_sizes);
  const std::vector<Segment> rows =
      Layout(vertical_segments_, inner_height, image_.height(), height, &row_sizes);
  QPainter painter(&canvas_);
  // Source mode copies the image's alpha as it is instead of blending it with the canvas.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  int y = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    int x = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
      // A target smaller than the fixed strips can push a stretched size to zero or below; such
      // cells are not drawn.
      if (column_sizes[c] > 0 && row_sizes[r] > 0) {
        // Adding 1 turns inner coordinates back into image coordinates, past the marker frame.
        const QRect source(columns[c].first + 1, rows[r].first + 1, columns[c].second,
                           rows[r].second);
        painter.drawImage(QRect(x, y, column_sizes[c], row_sizes[r]), image_, source);
      }
      x += column_sizes[c];
    }
    y += row_sizes[r];
  }
}

}  // namespace dui
}  // namespace platform
