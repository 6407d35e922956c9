// The default notifier shows its modal box with the two texts, and returns
// once the user has closed it.
#include <stdlib.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <string>

#include "gtest/gtest.h"
#include "src/vorla_extension_system/watch/vorla_extension_failure_notifier.h"

// Qt's offscreen platform keeps its screen objects past the application's
// end; those are Qt's, not this code's.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\nleak:libQt5Gui.so\nleak:libQt5Core.so\n";
}

namespace vorla_extension {
namespace {

TEST(MessageBoxFailureNotifier, WithoutAnApplicationReturnsAtOnce) {
  ASSERT_EQ(nullptr, QCoreApplication::instance());
  CreateDefaultFailureNotifier()->NotifyRecoveryFailure();
}

TEST(MessageBoxFailureNotifier, ShowsTheCaptionAndTextUntilClosed) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "notifier_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  std::string caption;
  std::string text;
  int buttons = 0;
  // The user: looks at the box and presses OK; gives up after about 10 s.
  int polls = 0;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&]() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box) {
      caption = box->windowTitle().toStdString();
      text = box->text().toStdString();
      buttons = static_cast<int>(box->buttons().size());
      box->button(QMessageBox::Ok)->click();
    } else if (++polls > 1000) {
      for (QWidget* widget : QApplication::topLevelWidgets())
        widget->close();
    }
  });
  user.start(10);
  CreateDefaultFailureNotifier()->NotifyRecoveryFailure();
  user.stop();

  EXPECT_EQ("提示", caption);
  EXPECT_EQ("加载异常，请稍后重试", text);
  EXPECT_EQ(1, buttons);
}

}  // namespace
}  // namespace vorla_extension
