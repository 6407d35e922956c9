// The collection plug-in through the stand-ins in testing/plugins/tamsin:
// what LiveLoadCollectionEntry answers for each set of entry points, the
// stand-in's frames reaching a capturer fed from outside, a capture window's
// scope reaching the stand-in, and the library kept until the engine ends,
// when it is handed a null frame input first.
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "plugins/lumeth/tests/capture_window_fixture.h"

namespace {

using namespace capture_window_test;

class CollectionEntryTest : public CaptureWindowTest {
 protected:
  void SetUp() override {
    CaptureWindowTest::SetUp();
    log_path_ = home_.path() + "/tamsin.log";
    setenv("TAMSIN_LOG", log_path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAMSIN_LOG");
    CaptureWindowTest::TearDown();
  }
  std::string TamsinLog() {
    std::ifstream file(log_path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string log_path_;
};

TEST_F(CollectionEntryTest, EachSetOfEntryPoints) {
  struct Case {
    const char* name;
    const char* library;  // null: none on disk
    bool success;
    int code;
    bool frames;
    bool scope;
  } const kCases[] = {
      {"missing", nullptr, false, 0, false, false},
      {"no entry point", TAMSIN_0, false, 3, false, false},
      {"the scope entry alone", TAMSIN_2, false, 3, false, false},
      {"the sink getter alone", TAMSIN_4, false, 3, false, false},
      {"the frame input alone", TAMSIN_1, true, 0, true, false},
      {"all three", TAMSIN_7, true, 0, true, true},
  };
  const std::string installed = "Tamsin/1.0.0.0/libTamsin.so";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    remove(log_path_.c_str());
    remove(extensions_.Path(installed).c_str());
    if (c.library)
      CopyInto(c.library, installed);
    host_ = std::make_unique<zarn_testing::FakeExtensionHost>();
    Start();
    const zarn_testing::RecordedAnswer answer = Call("LiveLoadCollectionEntry", "{}");
    EXPECT_EQ(answer.success, c.success);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.text, "");
    if (c.success) {
      ASSERT_EQ(Create(R"({"source": "screen", "renderid": "x1", "is_from_ext": true})"), 101);
      ASSERT_TRUE(Call("LiveCapturePreviewStart", R"({"id": 101})").success);
      ASSERT_TRUE(host_->media().WaitForFrames("x1", 2));
      EXPECT_EQ(host_->media().frames("x1").back().y[0], 77);
      ASSERT_GT(Create(R"({"source": "screen", "renderid": "s1"})"), 101);
      ASSERT_TRUE(
          Call("LiveCaptureSizeChanged", R"({"id": 102, "width": 640, "height": 360})").success);
      Settle();
      ASSERT_FALSE(SdkCalls("SetScope").empty());
      const std::string scope = "scope 0 " + SdkCalls("SetScope").back();
      // The stand-in saw the SDK's scope without the frame rate.
      EXPECT_EQ(TamsinLog().find(scope.substr(0, scope.rfind(' '))) != std::string::npos,
                c.scope)
          << TamsinLog();
      // A dragged RTC screen window gives the stand-in its scope through the
      // same kept entry.
      ASSERT_TRUE(Call("DestroyLiveCapture", R"({"id": 102})").success);
      const zarn_testing::RecordedAnswer rtc =
          Call("CreateRtcCapture", R"({"classType": 1, "source": "screen", "renderid": "r1"})");
      ASSERT_TRUE(rtc.success) << rtc.text;
      const size_t before = SdkCalls("SetScreenScope").size();
      gui::RunTaskAndWait([] {
        QWidget* title = CaptureWindow()->findChild<QWidget*>("titleWidget");
        SendMouse(title, QEvent::MouseMove, QPoint(300, 30), Qt::NoButton);
        Drag(title, QPoint(300, 30), QPoint(20, 10));
      });
      Settle();
      ASSERT_GT(SdkCalls("SetScreenScope").size(), before);
      const std::string rtc_scope = "scope 0 " + SdkCalls("SetScreenScope").back();
      EXPECT_EQ(TamsinLog().find(rtc_scope.substr(0, rtc_scope.rfind(' '))) != std::string::npos,
                c.scope)
          << TamsinLog();
      EXPECT_TRUE(LoadedLibraryMapped("libTamsin.so"));
    }
    ASSERT_EQ(host_->Uninitialize(), 0);
    EXPECT_FALSE(LoadedLibraryMapped("libTamsin.so"));
    // Handed a null frame input before it was released.
    const std::string log = TamsinLog();
    if (c.frames) {
      EXPECT_EQ(log.rfind("input "), log.rfind("input null")) << log;
    }
    ASSERT_EQ(host_->Unload(), 0);
  }
}

}  // namespace
