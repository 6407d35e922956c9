// Drags entering a page view, offered to a decision before the page sees
// them. The decision gets the drag's allowed operations in the engine's
// mask form: copy 1, link 2, move 16.
#ifndef PLATFORM_CEF_QT_DRAG_FILTER_H_
#define PLATFORM_CEF_QT_DRAG_FILTER_H_

#include <QObject>

#include <functional>

class QEvent;

namespace platform {
namespace cef {

constexpr int kDragOperationCopy = 1;
constexpr int kDragOperationLink = 2;
constexpr int kDragOperationMove = 16;

// The mask of Qt's drop actions.
int DragOperationMask(Qt::DropActions actions);

// Watches the widgets it is installed on. A drag whose decision answers true
// is refused there: ignored and kept from the widget.
class DragFilter : public QObject {
 public:
  using Refuse = std::function<bool(int operations_mask)>;
  DragFilter(QObject* parent, Refuse refuse);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Refuse refuse_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_DRAG_FILTER_H_
