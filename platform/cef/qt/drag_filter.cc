/*
 * Translates the allowed operations of a drag entering a watched widget into the engine's mask and
 * lets the stored decision refuse it.
 */
#include "platform/cef/qt/drag_filter.h"

#include <QDragEnterEvent>
#include <QEvent>

namespace platform {
namespace cef {

// Bits add up: Qt's copy and move together give 1 | 16 = 17.
int DragOperationMask(Qt::DropActions actions) {
  int mask = 0;
  if (actions & Qt::CopyAction)
    mask |= kDragOperationCopy;
  if (actions & Qt::LinkAction)
    mask |= kDragOperationLink;
  if (actions & Qt::MoveAction)
    mask |= kDragOperationMove;
  return mask;
}

DragFilter::DragFilter(QObject* parent, Refuse refuse) : QObject(parent), refuse_(std::move(refuse)) {}

bool DragFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::DragEnter && refuse_) {
    auto* drag = static_cast<QDragEnterEvent*>(event);
    if (refuse_(DragOperationMask(drag->possibleActions()))) {
      // Ignoring tells the drag system no; returning true keeps the widget from accepting it
      // afterwards.
      drag->ignore();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace cef
}  // namespace platform
