/*
 * Fills a widget with one flat colour, captures rectangles of it and decodes the answers back into
 * images, so that size and colour are checked on real pixels. Requests with nothing to show must
 * answer an empty string.
 */
#include "platform/cef/qt/snapshot.h"

#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace cef {
namespace {

QApplication* Application() {
  static QApplication* application = [] {
    // Set before the QApplication is constructed, because Qt picks its platform plug-in there;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps referring to argc and argv, so they are static to outlive this lambda.
    static int argc = 1;
    static char name[] = "snapshot_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return application;
}

QImage Decode(const std::string& data_url) {
  const std::string prefix = "data:image/png;base64,";
  // A wrong prefix gives a null image, which fails the caller's isNull check.
  if (data_url.compare(0, prefix.size(), prefix) != 0)
    return QImage();
  QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(data_url.substr(prefix.size())));
  return QImage::fromData(png, "PNG");
}

TEST(Snapshot, GrabsTheClippedRectangleAsAPngDataUrl) {
  Application();
  QWidget view;
  view.resize(40, 30);
  view.setAutoFillBackground(true);
  QPalette palette = view.palette();
  palette.setColor(QPalette::Window, QColor(0x10, 0x80, 0xf0));
  view.setPalette(palette);

  // For (-5, -5, 10, 10) the request spans -5 to 4 on both axes; only 0 to 4 lies in the view,
  // hence 5x5.
  struct Case {
    int x, y, width, height;
    int out_width, out_height;  // 0: an empty answer
  } const kCases[] = {
      {0, 0, 40, 30, 40, 30},
      {10, 5, 10, 10, 10, 10},
      {30, 20, 100, 100, 10, 10},  // clipped to the view
      {-5, -5, 10, 10, 5, 5},
      {50, 0, 10, 10, 0, 0},       // outside the view
      {0, 0, 0, 10, 0, 0},
      {0, 0, -4, 10, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
    const std::string url = CaptureSnapshotDataUrl(&view, c.x, c.y, c.width, c.height);
    if (c.out_width == 0) {
      EXPECT_EQ("", url);
      continue;
    }
    QImage image = Decode(url);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(c.out_width, image.width());
    EXPECT_EQ(c.out_height, image.height());
    EXPECT_EQ(QColor(0x10, 0x80, 0xf0).rgb(), image.pixel(image.width() / 2, image.height() / 2));
  }
  EXPECT_EQ("", CaptureSnapshotDataUrl(nullptr, 0, 0, 10, 10));
}

}  // namespace
}  // namespace cef
}  // namespace platform
