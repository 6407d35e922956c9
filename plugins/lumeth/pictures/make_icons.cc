// Writes the capture window's small icons into <folder>/image/screen_capture/:
// the drop-down and drop-up arrows of the camera size button, and the
// maximise and restore marks. White strokes on a transparent ground.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygon>

namespace {

QImage Blank(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels, so it is filled before anything is painted on it.
  image.fill(Qt::transparent);
  return image;
}

QImage Arrow(bool down) {
  QImage image = Blank(12, 8);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  // The up arrow is the down arrow mirrored in the 8-pixel height: each y becomes 8 - y, so the
  // base moves from 1 to 7 and the tip from 7 to 1.
  const QPolygon triangle = down ? QPolygon({QPoint(0, 1), QPoint(12, 1), QPoint(6, 7)})
                                 : QPolygon({QPoint(0, 7), QPoint(12, 7), QPoint(6, 1)});
  painter.drawPolygon(triangle);
  return image;
}

QImage Frames(bool restore) {
  QImage image = Blank(20, 20);
  QPainter painter(&image);
  painter.setPen(QPen(Qt::white, 2));
  if (restore) {
    // The squares overlap from x 6 to 13 and y 7 to 13. No brush is set, so the lines of both stay
    // visible there.
    painter.drawRect(6, 2, 11, 11);
    painter.drawRect(2, 7, 11, 11);
  } else {
    painter.drawRect(2, 2, 15, 15);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  // mkdir makes one level at a time, so the parent comes first. Its result is ignored because an
  // existing folder fails too; a folder that is really missing shows up as a failed save below.
  mkdir((root + "/image").c_str(), 0755);
  const std::string folder = root + "/image/screen_capture/";
  mkdir(folder.c_str(), 0755);
  const bool ok = Arrow(true).save(QString::fromStdString(folder + "dropDown.png")) &&
                  Arrow(false).save(QString::fromStdString(folder + "dropUp.png")) &&
                  Frames(false).save(QString::fromStdString(folder + "screenMax.png")) &&
                  Frames(true).save(QString::fromStdString(folder + "screenNormal.png"));
  if (!ok) {
    std::fprintf(stderr, "writing the icons failed\n");
    return 1;
  }
  return 0;
}
