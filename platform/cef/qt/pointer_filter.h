// Mouse and pen input of a page view's input widget, reported before the page
// sees it (never taken from it), with the cursor the listener asks for.
#ifndef PLATFORM_CEF_QT_POINTER_FILTER_H_
#define PLATFORM_CEF_QT_POINTER_FILTER_H_

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "platform/cef/pointer_event.h"

namespace platform {
namespace cef {

class PointerFilter : public QObject {
 public:
  using Listener = std::function<PointerCursor(const PointerEvent& event)>;
  PointerFilter(QObject* parent, Listener listener);
  // The input widget the filter watches. A pen's proximity is an event of
  // the application (also watched): it goes to this widget while its window
  // is the active one.
  void set_input(QWidget* input) { input_ = input; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Report(QWidget* widget, PointerKind kind, const QPoint& position, bool left_held);
  void ApplyCursor(QWidget* widget, PointerCursor cursor);

  Listener listener_;
  QPointer<QWidget> input_;
  // While a resize cursor shows: the page's own cursor to put back.
  bool cursor_overridden_ = false;
  QCursor page_cursor_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_POINTER_FILTER_H_
