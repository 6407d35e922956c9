// The links between the capture windows and their capturers, one table over
// the live and the RTC capturers: what the window's hooks do to the SDK and
// which page events they raise, and how a window lets go of a camera
// capturer destroyed on its own.
#include <future>
#include <thread>

#include <QLabel>
#include <QPushButton>

#include "plugins/lumeth/tests/capture_window_fixture.h"
#include "platform/base/json.h"

namespace {

using namespace capture_window_test;

struct Kind {
  const char* name;
  const char* create;
  const char* destroy;
  const char* class_type;  // the params' prefix
  const char* scope_call;
  const char* preview_call;
  const char* preview_start_call;
  script::ObjectKind object;
  // The page's scope and encode methods, and their rate's name.
  const char* page_scope;
  const char* page_encode;
  const char* rate_key;
};
const Kind kKinds[] = {
    {"live", "CreateLiveCapture", "DestroyLiveCapture", "", "SetScope", "SetPreviewpos",
     "PreviewStart", script::ObjectKind::kLiveCapture, "SetLiveCaptureScope",
     "SetLiveCaptureEncodeParam", "fps"},
    {"rtc", "CreateRtcCapture", "CaptureDestroy", R"("classType": 1, )", "SetScreenScope",
     "SetPreviewWindow", "StartPreview", script::ObjectKind::kRtcCapture, "SetScope",
     "SetEncodeParam", "frameRate"},
};

class CaptureLinkTest : public CaptureWindowTest {
 protected:
  // The new capturer's id and its camera's, or -1.
  std::pair<int, int> Make(const Kind& kind, const char* source, const char* renderid) {
    const zarn_testing::RecordedAnswer answer =
        Call(kind.create, std::string("{") + kind.class_type + R"("source": ")" + source +
                              R"(", "renderid": ")" + renderid + "\"}");
    Json::Value value;
    platform::base::ParseJson(answer.text, &value);
    return {value["id"].isInt() ? value["id"].asInt() : -1,
            value["camera_id"].isInt() ? value["camera_id"].asInt() : -1};
  }
  bool Destroy(const Kind& kind, int id, int camera_id) {
    std::string params = std::string("{") + kind.class_type + R"("id": )" + std::to_string(id);
    if (camera_id > 0)
      params += R"(, "camera_id": )" + std::to_string(camera_id);
    return Call(kind.destroy, params + "}").success;
  }
  static std::string ScopeText(const QRect& r) {
    return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " +
           std::to_string(r.width()) + " " + std::to_string(r.height()) + " 15";
  }
  QRect LabelInner() {
    QRect inner;
    gui::RunTaskAndWait([&] {
      QWidget* label = CaptureWindow()->findChild<QWidget*>("lable_screen");
      inner = QRect(label->mapToGlobal(QPoint(0, 0)) + QPoint(2, 2), label->size() - QSize(4, 4));
    });
    return inner;
  }
  // The page events named |name| of capturer |id| so far.
  std::vector<Json::Value> EventsOf(const std::string& name, int id) {
    std::vector<Json::Value> found;
    for (const Json::Value& data : Events(name)) {
      if (data["id"] == id)
        found.push_back(data);
    }
    return found;
  }
  // Waits until capturer |id| raised an event named |name|.
  std::vector<Json::Value> WaitForEventOf(const std::string& name, int id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<Json::Value> found = EventsOf(name, id);
      if (!found.empty() || std::chrono::steady_clock::now() > deadline)
        return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

TEST_F(CaptureLinkTest, AScreenWindowActsOnItsCapturerAndRaisesItsEvents) {
  Start();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const int id = Make(kind, "screen", "s1").first;
    ASSERT_GT(id, 100);
    bool on_top = false;
    gui::RunTaskAndWait([&] {
      ASSERT_TRUE(CaptureWindow());
      on_top = CaptureWindow()->windowFlags() & Qt::WindowStaysOnTopHint;
      EXPECT_FALSE(CameraPicture());
    });
    EXPECT_TRUE(on_top);
    // A title drag gives the SDK the new scope once per step; a drag that
    // ends where it started gives none.
    SetGeometry(QRect(200, 300, 768, 492));
    gui::RunTaskAndWait([] {
      QWidget* title = CaptureWindow()->findChild<QWidget*>("titleWidget");
      SendMouse(title, QEvent::MouseMove, QPoint(300, 30), Qt::NoButton);
    });
    const size_t scopes = SdkCalls(kind.scope_call).size();
    auto drag = [](QPoint travel) {
      gui::RunTaskAndWait([&] {
        Drag(CaptureWindow()->findChild<QWidget*>("titleWidget"), QPoint(300, 30), travel);
      });
      Settle();
    };
    drag(QPoint(40, 25));
    ASSERT_EQ(SdkCalls(kind.scope_call).size(), scopes + 2);
    EXPECT_EQ(SdkCalls(kind.scope_call).back(), ScopeText(LabelInner()));
    drag(QPoint(0, 0));
    EXPECT_EQ(SdkCalls(kind.scope_call).size(), scopes + 2);
    // The page position: the window's CaptureEvent 1106 raises CapturePos.
    auto send = [](int command) {
      gui::RunTaskAndWait([&] {
        QEvent event(static_cast<QEvent::Type>(command));
        QCoreApplication::sendEvent(CaptureWindow(), &event);
      });
    };
    send(1106);
    const std::vector<Json::Value> positions = WaitForEventOf("CapturePos", id);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0]["x"], LabelInner().x() - 2);
    // The title bar reads the capturer's volume.
    ASSERT_TRUE(script::InjectVolume({kind.object, 0, ""}, 42));
    QString volume;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (volume != "42dB" && std::chrono::steady_clock::now() < deadline) {
      gui::RunTaskAndWait(
          [&] { volume = CaptureWindow()->findChild<QLabel*>("label_volume")->text(); });
      if (volume != "42dB")
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(volume, "42dB");
    // Full screen reports through ScreenWidgetDataReport; a screen window
    // without a camera raises no CameraSizeChanged before that report.
    const size_t reported = Events("ScreenWidgetDataReport").size();
    gui::RunTaskAndWait(
        [] { CaptureWindow()->findChild<QPushButton*>("button_screenShot")->click(); });
    const std::vector<Json::Value> reports =
        WaitForEvents("ScreenWidgetDataReport", reported + 1);
    ASSERT_EQ(reports.size(), reported + 1);
    EXPECT_EQ(reports.back()["event_name"], "full_screen_button");
    EXPECT_TRUE(EventsOf("CameraSizeChanged", id).empty());
    // After 1103 the window has let go of its capturer: its scope and
    // position reach nothing, and the close rule still removes it.
    const size_t released_scopes = SdkCalls(kind.scope_call).size();
    send(1103);
    send(1105);  // back from full screen: a new scope
    drag(QPoint(-40, -25));
    send(1106);
    EXPECT_EQ(SdkCalls(kind.scope_call).size(), released_scopes);
    EXPECT_EQ(EventsOf("CapturePos", id).size(), 1u);
    ASSERT_TRUE(Destroy(kind, id, 0));
    EXPECT_EQ(Windows().top_level, 0);
    EXPECT_EQ(script::CountObjects(kind.object), 0);
  }
}

// The window's scope reaches the SDK through the capturer's own setting, as
// the page's does: a move keeps the rate the page set, and so the encode
// size the page could set at that rate. The window once set its scope at 15
// frames a second whatever the page had set.
TEST_F(CaptureLinkTest, AWindowMoveKeepsThePagesRate) {
  Start();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const int id = Make(kind, "screen", "s1").first;
    ASSERT_GT(id, 100);
    const std::string on = std::string("{") + kind.class_type + R"("id": )" + std::to_string(id);
    ASSERT_TRUE(Call(kind.page_scope, on + R"(, "x": 0, "y": 0, "width": 640, "height": 360, ")" +
                                          kind.rate_key + "\": 1}")
                    .success);
    ASSERT_TRUE(Call(kind.page_encode,
                     on + R"(, "width": 16384, "height": 15000, ")" + kind.rate_key + "\": 1}")
                    .success);
    const size_t scopes = SdkCalls(kind.scope_call).size();
    SetGeometry(QRect(200, 300, 768, 492));
    gui::RunTaskAndWait([] {
      Drag(CaptureWindow()->findChild<QWidget*>("titleWidget"), QPoint(300, 30), QPoint(40, 25));
    });
    Settle();
    const std::vector<std::string> calls = SdkCalls(kind.scope_call);
    ASSERT_GT(calls.size(), scopes);
    for (size_t i = scopes; i < calls.size(); ++i)
      EXPECT_EQ(calls[i].substr(calls[i].rfind(' ')), " 1") << calls[i];
    ASSERT_TRUE(Destroy(kind, id, 0));
  }
}

TEST_F(CaptureLinkTest, TheCameraPictureShowsTheCameraPreviewAndLetsGoOfItsCapturer) {
  Start();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::pair<int, int> ids = Make(kind, "screenWithCamera", "s1");
    ASSERT_GT(ids.first, 100);
    ASSERT_GT(ids.second, ids.first);
    // Shown with the window: the preview starts and fills the picture, and
    // the page learns the picture's size.
    ASSERT_FALSE(SdkCalls(kind.preview_start_call).empty());
    ASSERT_FALSE(SdkCalls(kind.preview_call).empty());
    EXPECT_EQ(SdkCalls(kind.preview_call).back(), "set 0 0 320 180");
    const std::vector<Json::Value> sizes = WaitForEventOf("CameraSizeChanged", ids.first);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes[0]["width"], 320);
    EXPECT_EQ(sizes[0]["height"], 180);
    gui::RunTaskAndWait([] { CameraPicture()->resize(400, 225); });
    EXPECT_EQ(SdkCalls(kind.preview_call).back(), "set 0 0 400 225");
    // The preview is placed in the camera picture's own native window.
    std::string picture_window;
    gui::RunTaskAndWait([&] { picture_window = std::to_string(CameraPicture()->winId()); });
    std::string preview_window;
    for (int index = 0; index < 2; ++index) {
      const std::string kept = script::Settings({kind.object, index, ""})["previewWindow"];
      if (!kept.empty())
        preview_window = kept;
    }
    EXPECT_EQ(preview_window, picture_window);
    // The camera alone: the window stays and lets go of it first, so a later
    // resize of the picture reaches no capturer.
    ASSERT_TRUE(Destroy(kind, 999, ids.second));
    EXPECT_EQ(Windows().top_level, 2);
    EXPECT_EQ(script::CountObjects(kind.object), 1);
    const size_t placements = SdkCalls(kind.preview_call).size();
    gui::RunTaskAndWait([] { CameraPicture()->resize(320, 180); });
    EXPECT_EQ(SdkCalls(kind.preview_call).size(), placements);
    ASSERT_TRUE(Destroy(kind, ids.first, 0));
    EXPECT_EQ(Windows().top_level, 0);
    EXPECT_EQ(script::CountObjects(kind.object), 0);
  }
}

// The camera picture places its preview under the live manager's renderid
// lock on the GUI thread; a destroy on a page thread meanwhile never waits
// for the GUI thread while it holds that lock.
TEST_F(CaptureLinkTest, ADestroyDuringPreviewPlacementsDoesNotDeadlock) {
  Start();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::pair<int, int> ids = Make(kind, "screenWithCamera", "s1");
    ASSERT_GT(ids.second, 100);
    const size_t placements = SdkCalls(kind.preview_call).size();
    ASSERT_TRUE(gui::PostTask([] {
      QWidget* camera = CameraPicture();
      for (int i = 0; camera && i < 200; ++i)
        camera->resize(320 + i % 2, 180);
    }));
    std::promise<bool> destroyed;
    std::future<bool> done = destroyed.get_future();
    std::thread page([&] { destroyed.set_value(Destroy(kind, ids.first, ids.second)); });
    const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(finished);
    if (!finished) {
      // A deadlock: the process cannot go on.
      std::abort();
    }
    page.join();
    EXPECT_TRUE(done.get());
    EXPECT_GT(SdkCalls(kind.preview_call).size(), placements);
    EXPECT_EQ(Windows().top_level, 0);
    EXPECT_EQ(script::CountObjects(kind.object), 0);
  }
}

// DestroyEngine while a camera picture of either kind places its preview on
// the GUI thread: the picture's lock outlives every window (a sanitizer run
// shows a lock used after the live manager went).
TEST_F(CaptureLinkTest, DestroyEngineDuringPreviewPlacements) {
  Start();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_GT(Make(kind, "screenWithCamera", "s1").second, 100);
    ASSERT_TRUE(gui::PostTask([] {
      QWidget* camera = CameraPicture();
      for (int i = 0; camera && i < 200; ++i)
        camera->resize(320 + i % 2, 180);
    }));
    std::promise<bool> destroyed;
    std::future<bool> done = destroyed.get_future();
    std::thread page([&] { destroyed.set_value(Call("DestroyEngine", "").success); });
    const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(finished);
    if (!finished)
      std::abort();
    page.join();
    EXPECT_TRUE(done.get());
    EXPECT_EQ(Windows().top_level, 0);
    EXPECT_EQ(script::CountObjects(kind.object), 0);
    ASSERT_EQ(host_->Uninitialize(), 0);
    ASSERT_EQ(host_->Initialize(), 0);
  }
}

}  // namespace
