// The capture windows' life on the process's one GUI thread: made before the
// creating page call answers, and closed by one rule before their capturers
// are stopped.
//
// The close rule, for any capture manager:
// 1. Under the manager's locks, take the entries out of the table, then
//    release the locks.
// 2. CloseCaptureWindows: in one GUI task the caller waits for, each window
//    is hidden (not at shutdown), sent CaptureEvent 1103, closed and deleted
//    at once. A deferred delete could run after the plug-in is unloaded.
// 3. Only then stop, destroy and release the capturers.
// A manager never waits for the GUI thread while holding one of its locks.
#ifndef PLUGINS_LUMETH_CAPTURE_WINDOWS_H_
#define PLUGINS_LUMETH_CAPTURE_WINDOWS_H_

#include <memory>
#include <vector>

class QWidget;

namespace lumeth {

class LiveCaptureWrap;
class LiveScreenCaptureWidget;

// Makes and shows a screen capturer's window on the GUI thread and waits for
// it; placed when |window_state| or |screen_index| is not -1. Null when the
// process can have no widgets.
LiveScreenCaptureWidget* MakeScreenCaptureWidget(int end_type,
                                             std::shared_ptr<LiveCaptureWrap> screen,
                                             std::shared_ptr<LiveCaptureWrap> camera,
                                             int window_state,
                                             int screen_index);

// Step 2 of the close rule.
void CloseCaptureWindows(const std::vector<QWidget*>& windows, bool hide);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_CAPTURE_WINDOWS_H_
