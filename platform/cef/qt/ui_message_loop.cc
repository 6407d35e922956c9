#include "platform/cef/qt/ui_message_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace platform {
namespace cef {

namespace {

// A task crosses to the UI thread through Qt's event queue, whose locks and
// atomics ThreadSanitizer cannot see (Qt is not built with it); the hand-off
// is declared to it, so that what the task reads is known to be written
// before.
void ReleaseToUiThread(void* handed_off) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(handed_off);
#else
  (void)handed_off;
#endif
}

void AcquireOnUiThread(void* handed_off) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(handed_off);
#else
  (void)handed_off;
#endif
}

// One task. Qt deletes a posted event on its receiver's thread once it was
// delivered (or dropped), so the task and whatever it holds always end on the
// UI thread, never on the thread that posted it while the UI thread may still
// read them.
class TaskEvent : public QEvent {
 public:
  explicit TaskEvent(std::function<void()> task) : QEvent(EventType()), task_(std::move(task)) {}

  static QEvent::Type EventType() {
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
  }
  void Run() { task_(); }

 private:
  std::function<void()> task_;
};

class TaskReceiver : public QObject {
 public:
  bool event(QEvent* event) override {
    // Before the event is read at all: its type was written by the poster.
    AcquireOnUiThread(event);
    if (event->type() != TaskEvent::EventType())
      return QObject::event(event);
    static_cast<TaskEvent*>(event)->Run();
    return true;
  }
};

// Lives on the application's thread for the life of the process.
QObject* Receiver() {
  static QObject* const receiver = [] {
    QObject* object = new TaskReceiver;
    object->moveToThread(QCoreApplication::instance()->thread());
    return object;
  }();
  return receiver;
}

}  // namespace

int UiMessageLoop::Run() {
  QCoreApplication::exec();
  return 0;
}

void UiMessageLoop::Quit() {
  // Queued, so a quit asked for from any thread ends the loop on its own thread.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                            Qt::QueuedConnection);
}

void UiMessageLoop::PostTask(std::function<void()> task) {
  QEvent* event = new TaskEvent(std::move(task));
  ReleaseToUiThread(event);
  QCoreApplication::postEvent(Receiver(), event);
}

bool UiMessageLoop::RunsTasksOnCurrentThread() {
  QCoreApplication* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread();
}

}  // namespace cef
}  // namespace platform
