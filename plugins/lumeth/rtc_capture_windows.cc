#include "plugins/lumeth/rtc_capture_windows.h"

#include <QEvent>
#include <QObject>

#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/capture_event.h"
#include "plugins/lumeth/rtc_capture_wrap.h"
#include "plugins/lumeth/screen_capture_widget.h"

namespace lumeth {
namespace {

// Lives as the window's child and watches its events: it keeps the RTC
// capturers until the window is told to let go of them.
class RtcCapturerHold : public QObject {
 public:
  RtcCapturerHold(QWidget* window,
                  std::shared_ptr<RtcCaptureWrap> screen,
                  std::shared_ptr<RtcCaptureWrap> camera)
      : QObject(window), screen_(std::move(screen)), camera_(std::move(camera)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == static_cast<QEvent::Type>(CaptureEvent::kReleaseCapturer)) {
      screen_.reset();
      camera_.reset();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::shared_ptr<RtcCaptureWrap> screen_;
  std::shared_ptr<RtcCaptureWrap> camera_;
};

}  // namespace

QWidget* MakeRtcScreenCaptureWidget(int end_type,
                                    std::shared_ptr<RtcCaptureWrap> screen,
                                    std::shared_ptr<RtcCaptureWrap> camera) {
  if (!platform::gui_thread::WidgetsAvailable())
    return nullptr;
  QWidget* made = nullptr;
  platform::gui_thread::RunTaskAndWait([&] {
    const Qt::WindowFlags flags =
        Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    // The window with its looks; its link to the RTC capturers (scope,
    // volume, camera preview, window events) is still to come, so its hooks
    // do nothing and it only holds them.
    auto* widget = new ScreenCaptureWidget(nullptr, flags);
    widget->SetUp(end_type);
    new RtcCapturerHold(widget, screen, camera);
    widget->show();
    made = widget;
  });
  return made;
}

}  // namespace lumeth
