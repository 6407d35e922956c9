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

void ScreenCaptureWidget::ReleaseCapturer() {
  screen_.reset();
  camera_.reset();
}

bool ScreenCaptureWidget::event(QEvent* event) {
  if (event->type() == static_cast<QEvent::Type>(CaptureEvent::kReleaseCapturer)) {
    ReleaseCapturer();
    return true;
  }
  return QWidget::event(event);
}

}  // namespace lumeth
