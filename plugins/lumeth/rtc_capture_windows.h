// The floating window of an RTC screen capturer: the screen capture window,
// made on the GUI thread before CreateRtcCapture answers and closed by the
// close rule of capture_windows.h. The window keeps its RTC capturers until
// it receives CaptureEvent 1103.
#ifndef PLUGINS_LUMETH_RTC_CAPTURE_WINDOWS_H_
#define PLUGINS_LUMETH_RTC_CAPTURE_WINDOWS_H_

#include <memory>

class QWidget;

namespace lumeth {

class RtcCaptureWrap;

// Null when the process can have no widgets. |camera| may be null.
QWidget* MakeRtcScreenCaptureWidget(int end_type,
                                    std::shared_ptr<RtcCaptureWrap> screen,
                                    std::shared_ptr<RtcCaptureWrap> camera);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RTC_CAPTURE_WINDOWS_H_
