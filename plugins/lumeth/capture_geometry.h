// Screen and corner arithmetic shared by the capture window and its camera
// picture. Every function runs on the GUI thread.
#ifndef PLUGINS_LUMETH_CAPTURE_GEOMETRY_H_
#define PLUGINS_LUMETH_CAPTURE_GEOMETRY_H_

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace lumeth {

// The screen that holds the widget's centre, else the primary screen; null
// without screens.
QScreen* ScreenOfWidget(const QWidget* widget);
// The geometry of the widget's screen; empty without screens.
QRect ScreenRectOfWidget(const QWidget* widget);
// The screen of a global point, else the primary screen.
QScreen* ScreenAtPoint(QPoint point);
// The position of |screen| in the screen list; -1 for none.
int ScreenIndexOf(QScreen* screen);
// The geometry of screen |index|, or of the primary screen when |index| is
// outside the list (an index read back after a crash may name a screen this
// machine no longer has).
QRect ScreenGeometryAt(int index);
bool IsValidScreenIndex(int index);

// The corner under the cursor for a resize: 0 top left, 1 top right, 2 bottom
// left, 3 bottom right, -1 none. The top corners are looked for only when
// |top| and the bottom ones only when |bottom|.
int ResizeCorner(QPoint local, QSize size, bool top, bool bottom);

// A corner drag: the new width from the press width and the cursor's
// horizontal travel, between |minimum_width| and what the screen leaves on
// the dragged side, and the height |aspect_height| / 320 of it plus
// |extra_height|. |frame| is the widget's geometry at the press (Windows
// style: right and bottom exclusive).
struct CornerDrag {
  int corner;
  QRect frame;
  QRect screen;
  int travel_x;
  int minimum_width;
  int extra_height;  // 60 for the title bar, 0 for the camera picture
};
// The new geometry of the dragged widget.
QRect DragCorner(const CornerDrag& drag);

// |widget| placed at |corner| (0 top left, 1 top right, 2 bottom left, 3
// bottom right) of |region|.
QPoint CornerPosition(const QRect& region, QSize widget, int corner);

// Clamps a size from the page between |minimum| and the virtual desktop.
QSize ClampToDesktop(QSize size, QSize minimum, int extra_height);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_CAPTURE_GEOMETRY_H_
