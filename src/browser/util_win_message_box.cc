// The message box of the client's utilities. It lives apart from the other
// utilities so that code below the browser host (the extension system's
// recovery) can show it without linking the whole host.
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include "src/browser/util_win.h"
#include "src/logging/logging.h"

namespace Corvane {

void ShowMessageBox(const std::string& text, const std::string& caption) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    LOG(WARNING) << "[ShowMessageBox] no window can be shown: " << caption << ": " << text;
    return;
  }
  auto show = [&text, &caption]() {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
  };
  if (QThread::currentThread() == app->thread())
    show();
  else
    QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection);
}

}  // namespace Corvane
