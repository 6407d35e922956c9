#include "plugins/lumeth/rtc_capture_windows.h"

#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/rtc_capture_wrap.h"

namespace lumeth {

// The preview placement and stop take the live capture manager's renderid
// lock, as the live camera picture does; the RTC capturers' own paths never
// take it, and the letting-go of the close rule keeps the capturer alive.
void RtcWindowLink::PlacePreview(Wrap& camera, void* window, int width, int height) {
  camera.capture()->SetPreviewWindow(window, 0, 0, width, height);
}

void RtcWindowLink::StartPreview(Wrap& camera) {
  camera.capture()->StartPreview();
}

void RtcWindowLink::StopPreview(Wrap& camera) {
  camera.capture()->StopPreview(0);
}

bool RtcWindowLink::SetScope(Wrap& screen, int x, int y, int width, int height,
                             int frame_rate) {
  return screen.SetWindowScope(x, y, width, height, frame_rate);
}

void RtcWindowLink::CameraSizeChanged(Wrap& screen, int width, int height, bool screen_full) {
  screen.CameraSizeChanged(width, height, screen_full);
}

void RtcWindowLink::CapturePos(Wrap& screen, int x, int y, int width, int height) {
  screen.CapturePos(x, y, width, height);
}

RtcScreenCaptureWidget* MakeRtcScreenCaptureWidget(int end_type,
                                                   std::shared_ptr<RtcCaptureWrap> screen,
                                                   std::shared_ptr<RtcCaptureWrap> camera) {
  if (!platform::gui_thread::WidgetsAvailable())
    return nullptr;
  RtcScreenCaptureWidget* made = nullptr;
  platform::gui_thread::RunTaskAndWait([&] {
    const Qt::WindowFlags flags =
        Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    auto* widget = new RtcScreenCaptureWidget(end_type, screen, camera, nullptr, flags);
    widget->show();
    made = widget;
  });
  return made;
}

}  // namespace lumeth
