// The capture windows' fixture: the real libLumeth.so through
// FakeExtensionHost, on an Xvfb server with one screen of 1280 x 1024. ctest runs each case in a process of its own, as the Qt
// application lives for the life of the process.
#ifndef PLUGINS_LUMETH_TESTS_CAPTURE_WINDOW_FIXTURE_H_
#define PLUGINS_LUMETH_TESTS_CAPTURE_WINDOW_FIXTURE_H_

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QSize>
#include <QVariant>
#include <QWidget>
#include <QX11Info>

#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "testing/support/xvfb_test_window.h"
#include "platform/base/json.h"

namespace capture_window_test {

namespace script = platform::media_sdk::script;
namespace gui = platform::gui_thread;

struct WindowState {
  int top_level = 0;
  int visible = 0;
};

// Counted on the GUI thread.
inline WindowState Windows() {
  WindowState state;
  gui::RunTaskAndWait([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      ++state.top_level;
      state.visible += widget->isVisible();
    }
  });
  return state;
}

inline bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos)
      return true;
  }
  return false;
}

// Whether the loader still holds |library|: in most builds, any mapping of
// it. Under ThreadSanitizer only an executable one counts: its symbolizer
// maps the debug sections of every library whose frames it has symbolized
// (a report it checked against the suppressions is enough) read-only, and
// keeps them for the life of the process, also after the loader has closed
// and unmapped the library. A plain program that loads a library, lets its
// thread race with a suppressed report and closes it shows the same mapping
// left behind; without the report nothing is left.
inline bool LoadedLibraryMapped(const std::string& library) {
#if defined(__SANITIZE_THREAD__)
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    if (line.find(library) != std::string::npos && permissions.find('x') != std::string::npos)
      return true;
  }
  return false;
#else
  return Mapped(library);
#endif
}

class CaptureWindowTest : public LumethPluginFixture {
 protected:
  void SetUp() override {
    // The server outlives the application, which the GUI-thread library
    // stops at exit.
    static zarn_testing::Xvfb xvfb;
    static const bool started = xvfb.Start(1280, 1024);
    ASSERT_TRUE(started);
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    // The plug-in's Uninitialize stops Qt, which closes the GL driver its
    // windows loaded; under ThreadSanitizer a library named in a
    // called_from_lib suppression must never be unloaded (the runtime
    // ends the process), so the driver stays for the whole program.
    zarn_testing::KeepGlDriverLoaded();
    LumethPluginFixture::SetUp();
    script::SetFrameMode(script::FrameMode::kStepped);
  }

  // Waits on the GUI thread until the X server has answered every geometry
  // request so far and Qt has handled the notifications: a late one would
  // otherwise give a window back an older geometry in the middle of a test.
  static void Settle() {
    gui::RunTaskAndWait([] {
      QX11Info::getTimestamp();
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
    });
  }
  static void SetGeometry(const QRect& rect) {
    gui::RunTaskAndWait([&] { CaptureWindow()->setGeometry(rect); });
    Settle();
  }

  // The capture window (the top-level widget with the screen label); on the
  // GUI thread.
  static QWidget* CaptureWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->findChild<QWidget*>("lable_screen"))
        return widget;
    }
    return nullptr;
  }
  // The camera picture: the other top-level widget; on the GUI thread.
  static QWidget* CameraPicture() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->findChild<QWidget*>("lable_screen"))
        return widget;
    }
    return nullptr;
  }
  static void SendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    SendMouseAt(target, type, target->mapToGlobal(local), buttons);
  }
  // At a global point: the target may have moved since the press.
  static void SendMouseAt(QWidget* target, QEvent::Type type, QPoint global,
                          Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  }
  // A press at |from| of |target|, a first step of one pixel, a move by
  // |travel| with the button held, and the release.
  static void Drag(QWidget* target, QPoint from, QPoint travel) {
    const QPoint press = target->mapToGlobal(from);
    SendMouseAt(target, QEvent::MouseButtonPress, press, Qt::LeftButton);
    const QPoint step((travel.x() > 0) - (travel.x() < 0), (travel.y() > 0) - (travel.y() < 0));
    SendMouseAt(target, QEvent::MouseMove, press + step, Qt::LeftButton);
    SendMouseAt(target, QEvent::MouseMove, press + travel, Qt::LeftButton);
    SendMouseAt(target, QEvent::MouseButtonRelease, press + travel, Qt::NoButton);
  }
  // The SDK calls of |operation| so far, their arguments.
  static std::vector<std::string> SdkCalls(const std::string& operation) {
    std::vector<std::string> found;
    for (const script::Call& call : script::Calls()) {
      if (call.operation == operation)
        found.push_back(call.arguments);
    }
    return found;
  }
  // The page events named |name| so far, their data.
  std::vector<Json::Value> Events(const std::string& name) {
    std::vector<Json::Value> found;
    for (const zarn_testing::RecordedEvent& event : host_->events().events()) {
      Json::Value head, data;
      if (platform::base::ParseJson(event.event, &head) && head["event_name"] == name) {
        platform::base::ParseJson(event.data, &data);
        found.push_back(data);
      }
    }
    return found;
  }
  // Waits until |count| events named |name| arrived.
  std::vector<Json::Value> WaitForEvents(const std::string& name, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<Json::Value> found = Events(name);
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline)
        return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  int Create(const std::string& params) {
    const zarn_testing::RecordedAnswer answer = Call("CreateLiveCapture", params);
    Json::Value value;
    platform::base::ParseJson(answer.text, &value);
    return value["id"].isInt() ? value["id"].asInt() : -1;
  }
};

}  // namespace capture_window_test

#endif  // PLUGINS_LUMETH_TESTS_CAPTURE_WINDOW_FIXTURE_H_
