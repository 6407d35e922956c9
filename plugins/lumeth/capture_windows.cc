#include "plugins/lumeth/capture_windows.h"

#include <QCoreApplication>
#include <QPixmapCache>

#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/capture_event.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/live_screen_capture_widget.h"

namespace lumeth {

LiveScreenCaptureWidget* MakeScreenCaptureWidget(int end_type,
                                             std::shared_ptr<LiveCaptureWrap> screen,
                                             std::shared_ptr<LiveCaptureWrap> camera,
                                             int window_state,
                                             int screen_index) {
  if (!platform::gui_thread::WidgetsAvailable())
    return nullptr;
  LiveScreenCaptureWidget* made = nullptr;
  platform::gui_thread::RunTaskAndWait([&] {
    const Qt::WindowFlags flags =
        Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    auto* widget = new LiveScreenCaptureWidget(end_type, screen, camera, nullptr, flags);
    widget->show();
    if (window_state != -1 || screen_index != -1)
      widget->Place(screen_index, window_state);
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
    // The style's cached pictures keep a timer on this thread; the cache
    // itself is destroyed at exit on another thread, where a running timer
    // could not be stopped.
    QPixmapCache::clear();
  });
}

}  // namespace lumeth
