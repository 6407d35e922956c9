#ifndef PLATFORM_CEF_QT_UI_MESSAGE_LOOP_H_
#define PLATFORM_CEF_QT_UI_MESSAGE_LOOP_H_

#include <functional>

namespace platform {
namespace cef {

// The UI thread is the thread of the process's Qt application and its loop.
// Every function needs that application to exist.
class UiMessageLoop {
 public:
  // Runs the application's loop until Quit; 0.
  static int Run();
  static void Quit();
  // Any thread: |task| runs on the UI thread, after the tasks posted before it
  // from the same thread, never inside this call.
  static void PostTask(std::function<void()> task);
  static bool RunsTasksOnCurrentThread();
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_UI_MESSAGE_LOOP_H_
