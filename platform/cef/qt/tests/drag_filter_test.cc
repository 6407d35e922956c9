#include "platform/cef/qt/drag_filter.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace cef {
namespace {

QApplication* Application() {
  static QApplication* application = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "drag_filter_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return application;
}

// A drop target that accepts every drag it is shown.
class DropTarget : public QWidget {
 public:
  DropTarget() { setAcceptDrops(true); }
  int entered = 0;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    ++entered;
    event->acceptProposedAction();
  }
};

// A drag is offered to the decision with its operations as the engine's
// mask; a refused one is ignored and never reaches the widget.
TEST(DragFilter, RefusedDragsNeverReachTheWidget) {
  Application();
  struct Case {
    Qt::DropActions actions;
    int mask;
    bool refused;
  } const kCases[] = {
      {Qt::CopyAction, 1, false},
      {Qt::CopyAction | Qt::MoveAction, 17, false},
      {Qt::LinkAction, 2, true},
      {Qt::CopyAction | Qt::LinkAction | Qt::MoveAction, 19, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mask);
    DropTarget target;
    std::vector<int> offered;
    DragFilter filter(nullptr, [&](int mask) {
      offered.push_back(mask);
      return (mask & kDragOperationLink) != 0;
    });
    target.installEventFilter(&filter);
    QMimeData data;
    data.setText("x");
    QDragEnterEvent event(QPoint(1, 1), c.actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
    EXPECT_EQ(std::vector<int>{c.mask}, offered);
    EXPECT_EQ(c.refused ? 0 : 1, target.entered);
    EXPECT_EQ(!c.refused, event.isAccepted());
  }
}

}  // namespace
}  // namespace cef
}  // namespace platform
