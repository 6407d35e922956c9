#include "plugins/lumeth/capture_windows.h"

#include <QCoreApplication>

#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/capture_event.h"
#include "plugins/lumeth/screen_capture_widget.h"

namespace lumeth {

ScreenCaptureWidget* MakeScreenCaptureWidget(int end_type,
                                             std::shared_ptr<LiveCaptureWrap> screen,
                                             std::shared_ptr<LiveCaptureWrap> camera,
                                             int window_state,
                                             int screen_index) {
  if (!platform::gui_thread::WidgetsAvailable())
    return nullptr;
  ScreenCaptureWidget* made = nullptr;
  platform::gui_thread::RunTaskAndWait([&] {
    const Qt::WindowFlags flags =
        Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    auto* widget = new ScreenCaptureWidget(end_type, screen, camera, nullptr, flags);
    widget->show();
    if (window_state != -1 || screen_index != -1)
      widget->Place(window_state, screen_index);
    made = widget;
  });
  return made;
}

void CloseCaptureWindows(const std::vector<QWidget*>& windows, bool hide) {
  bool any = false;
  for (QWidget* window : windows)
    any = any || window;
  if (!any)
    return;
  platform::gui_thread::RunTaskAndWait([&] {
    for (QWidget* window : windows) {
      if (!window)
        continue;
      if (hide)
        window->hide();
      CaptureEvent release(CaptureEvent::kReleaseCapturer);
      QCoreApplication::sendEvent(window, &release);
      window->close();
      // Events still queued for the window go with it; nothing of it stays
      // on the GUI thread.
      QCoreApplication::removePostedEvents(window);
      delete window;
    }
  });
}

}  // namespace lumeth
