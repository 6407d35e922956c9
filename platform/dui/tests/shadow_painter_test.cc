#include "platform/dui/shadow_painter.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include "testing/support/temp_folder.h"

namespace platform {
namespace dui {
namespace {

// A 14 x 12 shadow image: markers on the top row at x 5..7 and on the left
// column at y 4..6; every inner pixel a different opaque colour.
QImage MakeShadowImage() {
  QImage image(14, 12, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 1; y < image.height() - 1; ++y) {
    for (int x = 1; x < image.width() - 1; ++x)
      image.setPixel(x, y, qRgba(200 - x * 9, 40 + y * 15, (x * 31 + y * 17) % 256, 255));
  }
  for (int x = 5; x <= 7; ++x)
    image.setPixel(x, 0, qRgba(0, 0, 0, 255));
  for (int y = 4; y <= 6; ++y)
    image.setPixel(0, y, qRgba(0, 0, 0, 255));
  return image;
}

TEST(ShadowPainter, ResizedToItsInnerSizeReproducesTheImage) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("shadow.png");
  const QImage image = MakeShadowImage();
  ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));

  ShadowPainter painter(path);
  EXPECT_EQ((std::vector<ShadowPainter::Segment>{{4, 3}}), painter.horizontal_segments());
  EXPECT_EQ((std::vector<ShadowPainter::Segment>{{3, 3}}), painter.vertical_segments());
  painter.Resize(12, 10);
  const QImage inner = image.copy(1, 1, 12, 10);
  ASSERT_EQ(inner.size(), painter.canvas().size());
  for (int y = 0; y < inner.height(); ++y) {
    for (int x = 0; x < inner.width(); ++x)
      ASSERT_EQ(inner.pixel(x, y), painter.canvas().pixel(x, y)) << x << "," << y;
  }
}

TEST(ShadowPainter, StretchesOnlyTheMarkedSegments) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("shadow.png");
  const QImage image = MakeShadowImage();
  ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));

  ShadowPainter painter(path);
  painter.Resize(40, 30);
  const QImage& canvas = painter.canvas();
  ASSERT_EQ(QSize(40, 30), canvas.size());
  // The four corners (outside every segment) keep their pixels.
  struct Case {
    int source_x, source_y, canvas_x, canvas_y;
  } const kCases[] = {{1, 1, 0, 0}, {12, 1, 39, 0}, {1, 10, 0, 29}, {12, 10, 39, 29},
                      {4, 3, 3, 2}, {9, 8, 36, 27}};
  for (const Case& c : kCases) {
    EXPECT_EQ(image.pixel(c.source_x, c.source_y), canvas.pixel(c.canvas_x, c.canvas_y))
        << c.canvas_x << "," << c.canvas_y;
  }
  // Nothing is drawn for a zero size, and an unreadable file paints nothing.
  painter.Resize(0, 30);
  EXPECT_EQ(QSize(40, 30), painter.canvas().size());
  ShadowPainter missing(folder.Path("none.png"));
  missing.Resize(10, 10);
  EXPECT_TRUE(missing.canvas().isNull());
}

}  // namespace
}  // namespace dui
}  // namespace platform
