// The one GUI thread of a process for plug-in windows. In a process that has
// a Qt application (the browser process), widget work goes to that
// application's thread. Otherwise the first use starts one thread that makes
// a QApplication and runs its loop for the life of the process; at exit the
// loop is quit and the thread joined.
//
// The library is linked so that it is never unloaded: a plug-in that uses it
// may be unloaded and loaded again while the application and its thread go
// on, and a second copy of the library finds the same application.
#ifndef PLATFORM_GUI_THREAD_GUI_THREAD_H_
#define PLATFORM_GUI_THREAD_GUI_THREAD_H_

#include <functional>

namespace platform {
namespace gui_thread {

// The library's exports: everything declared here.
#pragma GCC visibility push(default)

using Task = std::function<void()>;

// Whether widgets can be made: an application exists, or one could be
// started. Without a display none is started (Qt would end the process), and
// this stays false.
bool WidgetsAvailable();

// Whether the caller runs on the GUI thread.
bool IsGuiThread();

// Runs |task| later on the GUI thread. false (and the task is dropped)
// without widgets.
bool PostTask(Task task);

// Runs |task| on the GUI thread and returns when it has run; at once when the
// caller is the GUI thread. false (and the task is not run) without widgets.
// The caller must not hold a lock that GUI tasks take.
bool RunTaskAndWait(Task task);

#pragma GCC visibility pop

}  // namespace gui_thread
}  // namespace platform

#endif  // PLATFORM_GUI_THREAD_GUI_THREAD_H_
