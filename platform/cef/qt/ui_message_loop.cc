#include "platform/cef/qt/ui_message_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace platform {
namespace cef {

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
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

bool UiMessageLoop::RunsTasksOnCurrentThread() {
  QCoreApplication* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread();
}

}  // namespace cef
}  // namespace platform
