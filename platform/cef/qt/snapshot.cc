/*
 * Renders part of a widget to a PNG in memory and encodes it as text, giving up with an empty
 * string at the first step that yields nothing.
 */
#include "platform/cef/qt/snapshot.h"

#include <QBuffer>
#include <QByteArray>
#include <QPixmap>
#include <QRect>
#include <QWidget>

namespace platform {
namespace cef {

std::string CaptureSnapshotDataUrl(QWidget* view, int x, int y, int width, int height) {
  if (view == nullptr || width <= 0 || height <= 0)
    return std::string();
  // A 40x30 view asked for (30, 20, 100, 100) leaves (30, 20, 10, 10).
  const QRect area = QRect(x, y, width, height).intersected(view->rect());
  if (area.isEmpty())
    return std::string();
  const QPixmap picture = view->grab(area);
  if (picture.isNull())
    return std::string();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "PNG") || png.isEmpty())
    return std::string();
  return "data:image/png;base64," + png.toBase64().toStdString();
}

}  // namespace cef
}  // namespace platform
