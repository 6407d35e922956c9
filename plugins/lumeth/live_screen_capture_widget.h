// The link between a live screen capturer and its capture window: the
// window's hooks act on the screen LiveCaptureWrap, and the camera picture's
// preview hooks on the camera LiveCaptureWrap of a "screenWithCamera"
// capturer. Both widgets live on the GUI thread.
#ifndef PLUGINS_LUMETH_LIVE_SCREEN_CAPTURE_WIDGET_H_
#define PLUGINS_LUMETH_LIVE_SCREEN_CAPTURE_WIDGET_H_

#include <string>

#include "plugins/lumeth/linked_capture_widgets.h"

namespace lumeth {

class LiveCaptureWrap;

// The live capturer's names for the calls the linked widgets make.
struct LiveWindowLink {
  using Wrap = LiveCaptureWrap;
  static void PlacePreview(Wrap& camera, void* window, int width, int height);
  static void StartPreview(Wrap& camera);
  static void StopPreview(Wrap& camera);
  // The window's scope at the rate set before, else |frame_rate|; false
  // when the pixel budget refused it.
  static bool SetScope(Wrap& screen, int x, int y, int width, int height, int frame_rate);
  static void CameraSizeChanged(Wrap& screen, int width, int height, bool screen_full);
  static void CapturePos(Wrap& screen, int x, int y, int width, int height);
};

class LiveCameraWidget : public LinkedCameraWidget<LiveWindowLink> {
 public:
  using LinkedCameraWidget::LinkedCameraWidget;
};

class LiveScreenCaptureWidget
    : public LinkedScreenCaptureWidget<LiveWindowLink, LiveCameraWidget> {
 public:
  using LinkedScreenCaptureWidget::LinkedScreenCaptureWidget;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LIVE_SCREEN_CAPTURE_WIDGET_H_
