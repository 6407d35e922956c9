// The commands a capture manager sends a capture window, as Qt events whose
// type number is the command. Where a command needs a size, the window's
// dynamic property ("changeCameraSize", "changeWidgetSize") is set first.
#ifndef PLUGINS_LUMETH_CAPTURE_EVENT_H_
#define PLUGINS_LUMETH_CAPTURE_EVENT_H_

#include <QEvent>

namespace lumeth {

class CaptureEvent : public QEvent {
 public:
  enum Command {
    kCameraMax = 1100,
    kCameraRestore = 1101,
    kCameraSizeChanged = 1102,
    // Stop the timer and let go of the capturers: they are about to be
    // stopped and deleted.
    kReleaseCapturer = 1103,
    kFullScreen = 1104,
    kShowNormal = 1105,
    kGetPos = 1106,
    kWidgetSizeChanged = 1107,
  };

  explicit CaptureEvent(Command command) : QEvent(static_cast<QEvent::Type>(command)) {}
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_CAPTURE_EVENT_H_
