/*
 * Turns the mouse and tablet events of one widget into PointerEvents, hands each to a listener and
 * shows the cursor the listener answers with. eventFilter picks the events, Report works out the
 * coordinates, and ApplyCursor acts on the answer. The saved page cursor and its flag outlive the
 * single event, so an override stays until a later event is answered with kPage. The filter
 * returns false on every path, so the widget still receives its input.
 */
#include "platform/cef/qt/pointer_filter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTabletEvent>

namespace platform {
namespace cef {

PointerFilter::PointerFilter(QObject* parent, Listener listener)
    : QObject(parent), listener_(std::move(listener)) {}

// |position| is in the widget's own coordinates; the listener gets it relative to the view, to the
// top-level window and to the screen.
void PointerFilter::Report(QWidget* widget, PointerKind kind, const QPoint& position,
                           bool left_held) {
  if (!listener_)
    return;
  PointerEvent event;
  event.kind = kind;
  event.x = position.x();
  event.y = position.y();
  event.view_width = widget->width();
  event.view_height = widget->height();
  const QPoint in_window = widget->mapTo(widget->window(), position);
  event.window_x = in_window.x();
  event.window_y = in_window.y();
  const QPoint global = widget->mapToGlobal(position);
  event.global_x = global.x();
  event.global_y = global.y();
  event.left_button_held = left_held;
  // widgetAt gives null when the cursor is over no widget of this application, which counts as
  // having left the window; moving onto a sibling widget does not.
  if (kind == PointerKind::kLeave) {
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    event.cursor_in_same_window = under && under->window() == widget->window();
  }
  ApplyCursor(widget, listener_(event));
}

void PointerFilter::ApplyCursor(QWidget* widget, PointerCursor cursor) {
  if (cursor == PointerCursor::kPage) {
    // With no override in force the widget's cursor is left alone, so whatever the page has set
    // meanwhile stays.
    if (cursor_overridden_) {
      cursor_overridden_ = false;
      widget->setCursor(page_cursor_);
    }
    return;
  }
  // Saved only on the first override: going straight from kSizeWE to kSizeNWSE would otherwise
  // store the resize cursor as the page's.
  if (!cursor_overridden_) {
    page_cursor_ = widget->cursor();
    cursor_overridden_ = true;
  }
  const Qt::CursorShape shape = cursor == PointerCursor::kSizeNWSE   ? Qt::SizeFDiagCursor
                                : cursor == PointerCursor::kSizeNESW ? Qt::SizeBDiagCursor
                                : cursor == PointerCursor::kSizeWE   ? Qt::SizeHorCursor
                                                                     : Qt::SizeVerCursor;
  widget->setCursor(shape);
}

bool PointerFilter::eventFilter(QObject* watched, QEvent* event) {
  // As the application's filter this sees every event of the process, among
  // them events the engine's threads post to objects of their own: an event
  // is read only when it goes to the input widget or to the application
  // (which receives tablet proximity).
  QWidget* widget = input_.data();
  if (!widget || (watched != widget && watched != QCoreApplication::instance()))
    return false;
  const bool proximity = event->type() == QEvent::TabletEnterProximity ||
                         event->type() == QEvent::TabletLeaveProximity;
  // Proximity may arrive through either watched object but needs an active window; other events
  // count only when sent to the widget itself.
  if (proximity ? !widget->window()->isActiveWindow() : watched != widget)
    return false;
  switch (event->type()) {
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      Report(widget, PointerKind::kMove, mouse->pos(), mouse->buttons() & Qt::LeftButton);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        Report(widget,
               event->type() == QEvent::MouseButtonPress ? PointerKind::kLeftDown
                                                         : PointerKind::kLeftUp,
               mouse->pos(), event->type() == QEvent::MouseButtonPress);
      }
      break;
    }
    case QEvent::Leave:
      // A leave event carries no position, so the cursor's global one is mapped back and may lie
      // outside the widget.
      Report(widget, PointerKind::kLeave, widget->mapFromGlobal(QCursor::pos()), false);
      break;
    case QEvent::TabletMove:
    case QEvent::TabletPress:
    case QEvent::TabletRelease: {
      const auto* tablet = static_cast<QTabletEvent*>(event);
      const PointerKind kind = event->type() == QEvent::TabletMove    ? PointerKind::kTabletMove
                               : event->type() == QEvent::TabletPress ? PointerKind::kTabletDown
                                                                      : PointerKind::kTabletUp;
      // Pen contact is told by the kind alone; left_held stays false even on a press.
      Report(widget, kind, tablet->pos(), false);
      break;
    }
    case QEvent::TabletEnterProximity:
    case QEvent::TabletLeaveProximity:
      Report(widget,
             event->type() == QEvent::TabletEnterProximity ? PointerKind::kTabletEnter
                                                           : PointerKind::kTabletLeave,
             widget->mapFromGlobal(QCursor::pos()), false);
      break;
    default:
      break;
  }
  return false;
}

}  // namespace cef
}  // namespace platform
