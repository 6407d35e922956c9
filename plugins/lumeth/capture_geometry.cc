/*
 * Finds the screen of a point or widget and computes where a dragged, cornered or page-sized
 * widget goes. The look-ups ask Qt for the screens on each call and keep nothing, so an index
 * holds only while the screen list stays the same. The corner functions share one numbering, which
 * decides the edges that stay fixed.
 */
#include "plugins/lumeth/capture_geometry.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lumeth {

QScreen* ScreenAtPoint(QPoint point) {
  if (QScreen* screen = QGuiApplication::screenAt(point))
    return screen;
  return QGuiApplication::primaryScreen();
}

QScreen* ScreenOfWidget(const QWidget* widget) {
  // geometry() is relative to the parent for a child widget, so it gives a global point only for a
  // top-level one.
  return ScreenAtPoint(widget->geometry().center());
}

QRect ScreenRectOfWidget(const QWidget* widget) {
  QScreen* screen = ScreenOfWidget(widget);
  return screen ? screen->geometry() : QRect();
}

int ScreenIndexOf(QScreen* screen) {
  return QGuiApplication::screens().indexOf(screen);
}

bool IsValidScreenIndex(int index) {
  return index >= 0 && index < QGuiApplication::screens().size();
}

QRect ScreenGeometryAt(int index) {
  if (IsValidScreenIndex(index))
    return QGuiApplication::screens().at(index)->geometry();
  QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? primary->geometry() : QRect();
}

int ResizeCorner(QPoint local, QSize size, bool top, bool bottom) {
  const int x = local.x(), y = local.y(), w = size.width(), h = size.height();
  if (top && x < 8 && y < 8)
    return 0;
  // With w = 100 the right-hand zone starts at x = 93.
  if (top && x > w - 8 && y < 8)
    return 1;
  if (bottom && x < 8 && y > h - 8)
    return 2;
  if (bottom && x > w - 8 && y > h - 8)
    return 3;
  return -1;
}

QRect DragCorner(const CornerDrag& drag) {
  const QRect& f = drag.frame;
  const QRect& s = drag.screen;
  // x + width is the exclusive edge; QRect::right() would be one less.
  const int frame_right = f.x() + f.width(), frame_bottom = f.y() + f.height();
  const int screen_right = s.x() + s.width(), screen_bottom = s.y() + s.height();
  const bool right_side = drag.corner == 1 || drag.corner == 3;
  const bool top_side = drag.corner == 0 || drag.corner == 1;
  const int available_width = right_side ? screen_right - f.x() : frame_right - s.x();
  const int available_height = top_side ? frame_bottom - s.y() : screen_bottom - f.y();
  // Travel to the right widens a right corner but narrows a left one, whose right edge stays put.
  int width = right_side ? f.width() + drag.travel_x : f.width() - drag.travel_x;
  // The order matters: the screen's limits come after the minimum and so win over it, and the last
  // step keeps the width at least 1 when no room is left.
  width = std::max(width, drag.minimum_width);
  width = std::min(width, available_width);
  // The height follows the width, so the room in height caps the width too: 600 available with 60
  // extra gives 540 * 320 / 180 = 960, whose height is 540 + 60 = 600.
  width = std::min(width, (available_height - drag.extra_height) * 320 / 180);
  width = std::max(width, 1);
  const int height = width * 180 / 320 + drag.extra_height;
  int x = f.x(), y = f.y();
  if (drag.corner == 0 || drag.corner == 2)
    x = f.x() + f.width() - width;
  if (drag.corner == 0 || drag.corner == 1)
    y = f.y() + f.height() - height;
  if (drag.corner != 3 && x + width + 2 > screen_right)
    x = screen_right - width - 2;
  return QRect(x, y, width, height);
}

QPoint CornerPosition(const QRect& region, QSize widget, int corner) {
  int x = region.x(), y = region.y();
  if (corner == 1 || corner == 3)
    x = region.x() + region.width() - widget.width();
  if (corner == 2 || corner == 3)
    y = region.y() + region.height() - widget.height();
  return QPoint(x, y);
}

QSize ClampToDesktop(QSize size, QSize minimum, int extra_height) {
  QScreen* primary = QGuiApplication::primaryScreen();
  const QRect desktop = primary ? primary->virtualGeometry() : QRect(0, 0, 1, 1);
  const int max_width = std::max(desktop.width(), 1);
  const int max_height = std::max(desktop.height() - extra_height, 1);
  // The minimum is capped at the maximum so that a small desktop wins. Heights here leave out
  // |extra_height|: a minimum of 240 with 60 extra on a 1080 high desktop bounds the height to 180
  // through 1020.
  const int min_width = std::min(std::max(minimum.width(), 1), max_width);
  const int min_height = std::min(std::max(minimum.height() - extra_height, 1), max_height);
  return QSize(std::max(min_width, std::min(size.width(), max_width)),
               std::max(min_height, std::min(size.height(), max_height)));
}

}  // namespace lumeth
