// The floating window of an RTC screen capturer and its camera picture,
// linked to their RtcCaptureWraps: the window's hooks act on the screen
// capturer's SDK object and raise its page events, and the camera picture's
// preview hooks act on the camera capturer of a "screenWithCamera" capturer.
// The window is made on the GUI thread before CreateRtcCapture answers and
// closed by the close rule of capture_windows.h; both widgets live on the GUI
// thread.
#ifndef PLUGINS_LUMETH_RTC_CAPTURE_WINDOWS_H_
#define PLUGINS_LUMETH_RTC_CAPTURE_WINDOWS_H_

#include <memory>

#include "plugins/lumeth/linked_capture_widgets.h"

namespace lumeth {

class RtcCaptureWrap;

// The RTC capturer's names for the calls the linked widgets make.
struct RtcWindowLink {
  using Wrap = RtcCaptureWrap;
  static void PlacePreview(Wrap& camera, void* window, int width, int height);
  static void StartPreview(Wrap& camera);
  static void StopPreview(Wrap& camera);
  // The window's scope at the rate set before, else |frame_rate|; false
  // when the pixel budget refused it.
  static bool SetScope(Wrap& screen, int x, int y, int width, int height, int frame_rate);
  static void CameraSizeChanged(Wrap& screen, int width, int height, bool screen_full);
  static void CapturePos(Wrap& screen, int x, int y, int width, int height);
};

class RtcCameraWidget : public LinkedCameraWidget<RtcWindowLink> {
 public:
  using LinkedCameraWidget::LinkedCameraWidget;
};

class RtcScreenCaptureWidget : public LinkedScreenCaptureWidget<RtcWindowLink, RtcCameraWidget> {
 public:
  using LinkedScreenCaptureWidget::LinkedScreenCaptureWidget;
};

// Makes and shows the window on the GUI thread and waits for it. Null when
// the process can have no widgets. |camera| may be null.
RtcScreenCaptureWidget* MakeRtcScreenCaptureWidget(int end_type,
                                                   std::shared_ptr<RtcCaptureWrap> screen,
                                                   std::shared_ptr<RtcCaptureWrap> camera);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RTC_CAPTURE_WINDOWS_H_
