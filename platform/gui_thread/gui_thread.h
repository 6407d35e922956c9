// The one GUI thread of a process for plug-in windows. In a process that has
// a Qt application (the browser process), widget work goes to that
// application's thread. Otherwise the first use starts one thread that makes
// a QApplication and runs its loop until its last user goes (RemoveUser): the
// application is then deleted on its thread, while every static of Qt still
// exists; a later use makes a new one on the same thread, which Qt keeps as
// the process's main thread (the one its window system wakes). Users must
// go before the process's main returns: Qt cannot end cleanly once its own
// statics are being destroyed. For a process that ends with the application
// still running, the loop is only quit at exit and the thread parked: when
// the main thread returns from main (or calls exit), before any static is
// destroyed; else from an exit handler, as a best effort. Deleting the
// application then would close windows that their owners still hold.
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

// The users of the application this library starts: a plug-in adds itself
// when it starts (its Initialize) and removes itself when it ends (its
// Uninitialize), after its windows are gone, and so before the process's
// main returns. When the last user goes, the library's own application is
// stopped: tasks posted before run and the application is deleted; its
// thread waits for the next use, and at exit ends and is joined. An
// application the process made itself is never stopped.
// RemoveUser must not be called on the GUI thread (false, nothing stopped).
void AddUser();
bool RemoveUser();

#pragma GCC visibility pop

}  // namespace gui_thread
}  // namespace platform

#endif  // PLATFORM_GUI_THREAD_GUI_THREAD_H_
