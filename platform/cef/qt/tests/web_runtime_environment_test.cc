// Starting the embedded browser while other threads run: it must add no
// environment variable once the start-up has prepared the environment,
// because adding one moves the C library's table under threads that read it.
#include "platform/cef/qt/web_runtime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QEventLoop>
#include <QPointer>
#include <QWebEngineProfile>
#include <QTimer>
#include <QWebEnginePage>
#include <QCoreApplication>
#include <QVariant>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
// Qt WebEngine, the Qt platform plug-in and the system libraries below keep
// objects for the life of the process; none of them is this tree's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt5WebEngineCore.so\nleak:libQt5Gui.so\nleak:libQt5Core.so\n"
         "leak:libqoffscreen.so\nleak:libfontconfig.so\nleak:libudev.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Qt and the browser engine inside Qt WebEngine come from the system, built
// without ThreadSanitizer: their own locks and atomics are invisible to it.
// The engine's thread pool is never joined at exit; this test starts no
// thread of its own.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt5WebEngineCore.so\nrace:libQt5Core.so\nthread:libQt5WebEngineCore.so\n";
}
#endif

namespace platform {
namespace cef {
namespace {

size_t CountVariables() {
  size_t count = 0;
  for (char** entry = environ; entry && *entry; ++entry)
    ++count;
  return count;
}

TEST(WebRuntimeEnvironment, StartingTheBrowserAddsNoVariableAfterPreparation) {
  // The test's own variables come first, before the table is recorded.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The page here is never painted: no OpenGL is needed offscreen.
  setenv("QT_QUICK_BACKEND", "software", 1);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  WebRuntime::PrepareEnvironment(0);
  char** const table = environ;
  const size_t count = CountVariables();

  char folder_template[] = "/tmp/web_runtime_test_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder_template));
  const std::string folder = folder_template;
  BrowserSettings settings;
  settings.cache_path = folder + "/shared";
  bool switches_asked = false;
  std::unique_ptr<WebRuntime> runtime = WebRuntime::Create(
      "web_runtime_environment_test",
      [&switches_asked] {
        // Switches may depend on the screens: the application exists by now.
        switches_asked = QCoreApplication::instance() != nullptr;
        return std::vector<std::string>{"--disable-gpu", "--js-flags=--expose-gc"};
      },
      settings, [] { return nullptr; });
  ASSERT_TRUE(runtime);
  EXPECT_TRUE(switches_asked);
  std::string gc_type;
  {
    // The page starts Qt WebEngine's context, which sets its variables.
    QWebEnginePage page(runtime->GetSharedProfile().get());
    QEventLoop wait;
    bool loaded = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, &wait, [&](bool ok) {
      loaded = ok;
      wait.quit();
    });
    QTimer::singleShot(30000, &wait, &QEventLoop::quit);
    page.setHtml(QStringLiteral("<p>environment</p>"));
    wait.exec();
    EXPECT_TRUE(loaded);
    // The engine took the switches given after the application existed.
    page.runJavaScript(QStringLiteral("typeof gc"), [&](const QVariant& value) {
      gc_type = value.toString().toStdString();
      wait.quit();
    });
    QTimer::singleShot(30000, &wait, &QEventLoop::quit);
    wait.exec();
  }
  EXPECT_EQ("function", gc_type);
  EXPECT_EQ(count, CountVariables());
  EXPECT_EQ(table, environ);

  // A browser's own profile: one per folder while it is held, gone with its
  // last holder; no folder keeps it in memory; the shared profile's folder
  // gives the shared profile.
  const std::string own = folder + "/own";
  std::shared_ptr<QWebEngineProfile> first = runtime->CreateProfile(own);
  std::shared_ptr<QWebEngineProfile> second = runtime->CreateProfile(own);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(QString::fromStdString(own), first->cachePath());
  EXPECT_NE(first, runtime->CreateProfile(own + "1"));
  EXPECT_TRUE(runtime->CreateProfile("")->isOffTheRecord());
  EXPECT_EQ(runtime->GetSharedProfile(), runtime->CreateProfile(settings.cache_path));
  QPointer<QWebEngineProfile> watched = first.get();
  first.reset();
  EXPECT_FALSE(watched.isNull());
  second.reset();
  EXPECT_TRUE(watched.isNull());
  runtime.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace cef
}  // namespace platform
