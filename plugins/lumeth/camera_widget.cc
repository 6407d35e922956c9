/*
 * Turns mouse events on a top-level widget into moves and corner resizes, and visibility and size
 * changes into calls of overridable preview hooks. The widget is its own event filter: each event
 * first gets QWidget's handling, then goes to the drag code. A drag works from the geometry saved
 * at the press, so the press must be seen before the moves.
 */
#include "plugins/lumeth/camera_widget.h"

#include <QCloseEvent>
#include <QCursor>
#include <QMouseEvent>

#include "plugins/lumeth/capture_captions.h"
#include "plugins/lumeth/capture_geometry.h"

namespace lumeth {

// Mouse tracking brings move events with no button down, which lets the cursor show the corner
// under it before a press.
CameraWidget::CameraWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  setWindowTitle(Caption("widget_camera_title"));
  setMouseTracking(true);
  installEventFilter(this);
}

CameraWidget::~CameraWidget() {
  removeEventFilter(this);
}

void CameraWidget::PlacePreview(int, int) {}
void CameraWidget::StartPreview() {}
void CameraWidget::StopPreview() {}

void CameraWidget::setVisible(bool visible) {
  QWidget::setVisible(visible);
  if (visible)
    StartPreview();
  else
    StopPreview();
}

void CameraWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlacePreview(width(), height());
}

// Ignoring the event makes Qt keep the window open when the user asks to close it.
void CameraWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
}

void CameraWidget::mousePressEvent(QMouseEvent*) {}
void CameraWidget::mouseReleaseEvent(QMouseEvent*) {}
void CameraWidget::mouseMoveEvent(QMouseEvent*) {}

bool CameraWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != this)
    return QWidget::eventFilter(watched, event);
  // The widget handles every event itself first; the filter then reports it
  // as handled so that it is not handled twice.
  QWidget::event(event);
  OnMouse(event);
  return true;
}

void CameraWidget::OnMouse(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseMove) {
    return;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (type == QEvent::MouseButtonPress) {
    press_global_ = mouse->globalPos();
    press_position_ = pos();
    press_size_ = size();
  }
  // While hovering, the flags set here are cleared again below, so every move picks anew. With a
  // button down they stay, which fixes the choice until release.
  if (type == QEvent::MouseMove && !resizing_ && !moving_) {
    resize_corner_ = ResizeCorner(mouse->pos(), size(), true, true);
    if (resize_corner_ == 0 || resize_corner_ == 3) {
      setCursor(Qt::SizeFDiagCursor);
      resizing_ = true;
    } else if (resize_corner_ == 1 || resize_corner_ == 2) {
      setCursor(Qt::SizeBDiagCursor);
      resizing_ = true;
    } else {
      setCursor(Qt::SizeAllCursor);
      moving_ = true;
    }
  }
  if (type == QEvent::MouseButtonRelease || mouse->buttons() == Qt::NoButton) {
    resizing_ = false;
    moving_ = false;
    return;
  }
  if (type != QEvent::MouseMove)
    return;
  // Measured from the press and not from the last move, so steps don't add up errors.
  const QPoint travel = mouse->globalPos() - press_global_;
  if (moving_ && movable_) {
    move(press_position_ + travel);
    attached_ = false;
  } else if (resizing_ && scalable_) {
    // Set once, at the first resize: a minimumWidth of 0 gives 320.
    if (minimum_width_ < 0)
      minimum_width_ = minimumWidth() + 320;
    const QRect frame(press_position_, press_size_);
    const QRect geometry = DragCorner({resize_corner_, frame, ScreenRectOfWidget(this),
                                       travel.x(), minimum_width_, 0});
    resize(geometry.size());
    // Corner 3 leaves the top left where it is, so resizing is enough.
    if (resize_corner_ != 3)
      move(geometry.topLeft());
  }
}

}  // namespace lumeth
