#include "plugins/lumeth/screen_capture_widget.h"

#include "plugins/lumeth/capture_event.h"
#include "plugins/lumeth/live_capture_wrap.h"

namespace lumeth {

ScreenCaptureWidget::ScreenCaptureWidget(int end_type,
                                         std::shared_ptr<LiveCaptureWrap> screen,
                                         std::shared_ptr<LiveCaptureWrap> camera,
                                         QWidget* parent,
                                         Qt::WindowFlags flags)
    : QWidget(parent, flags),
      end_type_(end_type),
      screen_(std::move(screen)),
      camera_(std::move(camera)) {
  resize(160, 90);
}

ScreenCaptureWidget::~ScreenCaptureWidget() = default;

void ScreenCaptureWidget::Place(int, int) {}

void ScreenCaptureWidget::PlaceCamera(int, bool, bool, bool, bool) {}

void ScreenCaptureWidget::SetWidgetSize(int, int, bool, bool, bool, bool) {}

void ScreenCaptureWidget::SetCameraScalable(bool) {}

void ScreenCaptureWidget::PagePosition(int* x, int* y, int* width, int* height) const {
  const int offset = isFullScreen() ? 0 : 60;
  const QRect frame = geometry();
  *x = QWidget::x();
  *y = QWidget::y() + offset;
  *width = frame.right() - frame.left() + 1;
  *height = frame.bottom() - frame.top() + 1 - offset;
}

void ScreenCaptureWidget::OnPosChanged(int x, int y, int width, int height) {
  if (screen_)
    screen_->OnCapturePos(x, y, width, height);
}

void ScreenCaptureWidget::ReleaseCapturer() {
  screen_.reset();
  camera_.reset();
}

bool ScreenCaptureWidget::event(QEvent* event) {
  if (event->type() == static_cast<QEvent::Type>(CaptureEvent::kReleaseCapturer)) {
    ReleaseCapturer();
    return true;
  }
  if (event->type() == static_cast<QEvent::Type>(CaptureEvent::kGetPos)) {
    int x, y, width, height;
    PagePosition(&x, &y, &width, &height);
    OnPosChanged(x, y, width, height);
    return true;
  }
  return QWidget::event(event);
}

}  // namespace lumeth
