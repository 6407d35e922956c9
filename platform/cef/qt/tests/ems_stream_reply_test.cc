// The page media stream in a real Qt WebEngine page: frames handed to the
// provider functions in this process show in a zarn://classroom page's
// image, and the page's pixels carry the frames' code.
#include "platform/cef/qt/ems_stream_reply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/ems_page_stream.h"
#include "platform/cef/ems_provider.h"
#include "platform/cef/qt/tests/stream_page.h"
#include "platform/test_pattern/test_pattern.h"

namespace platform {
namespace cef {
namespace {

// One image per stream, each asking for its next picture once one has
// loaded; the streams start once the page has loaded. While |paused| an image
// asks for no next picture; resume() asks again.
std::string StreamsPage(const std::vector<std::string>& streams) {
  std::string html =
      "<!DOCTYPE html><html><body style=\"margin:0;background:#000\"><script>\n"
      "var loads = {}, errors = {}, paused = false, held = {};\n"
      "function show(stream) {\n"
      "  var img = document.createElement('img'), n = 0;\n"
      "  img.style.display = 'block';\n"
      "  loads[stream] = 0; errors[stream] = 0;\n"
      "  function next() { img.src = 'zarn://ems/' + stream + '?view=v&n=' + (++n); }\n"
      "  img.onload = function() {\n"
      "    loads[stream]++;\n"
      "    if (paused) held[stream] = next; else next();\n"
      "  };\n"
      "  img.onerror = function() { errors[stream]++; };\n"
      "  document.body.appendChild(img);\n"
      "  next();\n"
      "}\n"
      "function resume() {\n"
      "  paused = false;\n"
      "  for (var stream in held) held[stream]();\n"
      "  held = {};\n"
      "}\n"
      "window.onload = function() {\n";
  for (const std::string& stream : streams)
    html += "  show('" + stream + "');\n";
  return html + "};\n</script></body></html>";
}

// Sends test-pattern frames (the code names the path) until destroyed.
class FrameSender {
 public:
  FrameSender(std::string provider,
              std::string path,
              int width,
              int height,
              int rotation,
              bool rgba = false)
      : thread_([=] {
          test_pattern::PatternSpec spec;
          spec.source = path;
          spec.layout = test_pattern::CodeLayout::kJpegSafe;
          test_pattern::I420Picture picture;
          test_pattern::MakeI420(spec, width, height, &picture);
          std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
          std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 255);
          test_pattern::DrawRgb24(spec, width, height, rgb.data(), width * 3);
          for (size_t i = 0; i < rgb.size() / 3; ++i)
            for (int c = 0; c < 3; ++c)
              pixels[i * 4 + c] = rgb[i * 3 + 2 - c];
          while (!stop_) {
            if (rgba) {
              cef_ems_provider_manager_onincomingcapturedRGBAdata(
                  provider.c_str(), static_cast<int>(provider.size()), path.c_str(),
                  static_cast<int>(path.size()), pixels.data(), static_cast<int>(pixels.size()),
                  width, height, 30.0f, rotation, 0, 0, 0, 0, nullptr, nullptr, nullptr);
            } else {
              cef_ems_provider_manager_onincomingcapturedi420data(
                  provider.c_str(), static_cast<int>(provider.size()), path.c_str(),
                  static_cast<int>(path.size()), picture.y.data(), picture.u.data(),
                  picture.v.data(), picture.y_stride(), picture.chroma_stride(),
                  picture.chroma_stride(), width, height, 30.0f, rotation, 0, 0, nullptr, nullptr,
                  nullptr);
            }
            ++sent_;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
          }
        }) {}
  ~FrameSender() {
    stop_ = true;
    thread_.join();
  }

  int sent() const { return sent_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// Qt WebEngine starts once per process: every test of the program shows its
// pages in one StreamPage, ended after the last.
class EmsStreamPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = new StreamPage(std::map<std::string, std::string>()); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  static StreamPage* shared_;
};

StreamPage* EmsStreamPage::shared_ = nullptr;

// I420 and RGBA frames, upright and mirrored, each in its own image of one
// classroom page; every image reads back its stream's code. An error from
// the provider ends them visibly, and a page that asks again sees frames
// again.
TEST_F(EmsStreamPage, ClassroomPageShowsI420AndRgbaFramesAsTheyAsk) {
  const std::vector<std::string> streams = {"camera/upright", "camera/mirrored", "screen/rgba",
                                            "screen/rgba%20mirrored"};
  StreamPage& page = *shared_;
  page.SetPages({{"zarn://classroom/index.html", StreamsPage(streams)}});
  ASSERT_TRUE(page.Load("zarn://classroom/index.html", 400, 1000));
  {
    FrameSender upright("camera", "upright", 320, 240, 0);
    FrameSender mirrored("camera", "mirrored", 320, 240, 361);
    FrameSender rgba("screen", "rgba", 320, 240, 0, true);
    FrameSender rgba_mirrored("screen", "rgba mirrored", 320, 240, 361, true);
    ASSERT_TRUE(page.WaitFor("Object.keys(loads).every(function(s) { return loads[s] > 10; })", 20))
        << page.Evaluate("JSON.stringify([loads, errors])");
    struct Case {
      const char* path;
      bool mirrored;
    } const kCases[] = {
        {"upright", false}, {"mirrored", true}, {"rgba", false}, {"rgba mirrored", true}};
    // The pictures the page has loaded are painted a little later.
    const QImage image = page.GrabWhen(
        [&](const QImage& grab) {
          for (size_t i = 0; i < streams.size(); ++i) {
            if (!StreamPage::ReadPattern(grab, 0, static_cast<int>(i) * 240, 320, 240).found)
              return false;
          }
          return true;
        },
        10);
    int top = 0;
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.path);
      const test_pattern::PatternReading reading = StreamPage::ReadPattern(image, 0, top, 320, 240);
      EXPECT_TRUE(reading.found);
      EXPECT_EQ(test_pattern::SourceHash(c.path), reading.source_hash);
      EXPECT_EQ(c.mirrored, reading.mirrored);
      top += 240;
    }
    EXPECT_EQ("0,0,0,0",
              page.Evaluate("Object.keys(errors).map(function(s) { return errors[s]; }).join()"));

    cef_ems_provider_manager_onerror(7, 0, 0, 0);
    EXPECT_TRUE(
        page.WaitFor("Object.keys(errors).every(function(s) { return errors[s] == 1; })", 10))
        << page.Evaluate("JSON.stringify([loads, errors])");
    page.Evaluate("var before = loads['camera/upright']; show('camera/upright'); 1");
    EXPECT_TRUE(page.WaitFor("loads['camera/upright'] > 5", 10));
  }
}

// Only classroom documents may open a stream: the same page from another
// zarn host gets errors, and a classroom page next to it gets pictures.
TEST_F(EmsStreamPage, OnlyClassroomPagesMayOpenAStream) {
  const std::string html = StreamsPage({"camera/main"});
  StreamPage& page = *shared_;
  page.SetPages({{"zarn://classroom/index.html", html}, {"zarn://download/index.html", html}});
  FrameSender sender("camera", "main", 320, 240, 0);
  struct Case {
    const char* url;
    const char* outcome;
  } const kCases[] = {
      {"zarn://download/index.html", "errors['camera/main'] > 0"},
      {"zarn://classroom/index.html", "loads['camera/main'] > 3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(page.Load(c.url, 400, 300));
    EXPECT_TRUE(page.WaitFor(c.outcome, 10)) << page.Evaluate("JSON.stringify([loads, errors])");
  }
}

// A page that stops asking for pictures costs no encodes while frames keep
// coming (beyond the one picture made ahead for its next request), for longer
// than a stream stays without a watcher; when it asks again it gets a picture
// of a frame sent after it stopped.
TEST_F(EmsStreamPage, APageThatStopsAskingCostsNoEncodes) {
  StreamPage& page = *shared_;
  page.SetPages({{"zarn://classroom/index.html", StreamsPage({"camera/paused"})}});
  FrameSender sender("camera", "paused", 320, 240, 0);
  ASSERT_TRUE(page.Load("zarn://classroom/index.html", 400, 300));
  ASSERT_TRUE(page.WaitFor("loads['camera/paused'] > 5", 20))
      << page.Evaluate("JSON.stringify([loads, errors])");
  page.Evaluate("paused = true; 1");
  ASSERT_TRUE(page.WaitFor("held['camera/paused'] !== undefined", 10));
  const int64_t encoded = EmsPageStreams::Get()->pictures_encoded();
  // Three seconds of frames, past the stay of a stream nobody watches.
  const int sent = sender.sent();
  for (int i = 0; i < 10 && sender.sent() < sent + 90; ++i)
    page.Idle(1);
  ASSERT_GE(sender.sent(), sent + 90);
  EXPECT_LE(EmsPageStreams::Get()->pictures_encoded(), encoded + 1);

  const std::string loads = page.Evaluate("String(loads['camera/paused'])");
  page.Evaluate("resume(); 1");
  EXPECT_TRUE(page.WaitFor("loads['camera/paused'] > " + loads, 10));
  EXPECT_EQ("0", page.Evaluate("String(errors['camera/paused'])"));
}

// The test page's own waits: an answer that comes after its wait has ended
// (the page was busy past the bound) is dropped; it ends no later wait and
// writes to none.
TEST_F(EmsStreamPage, AScriptAnswerAfterItsWaitEndedEndsNoLaterWait) {
  StreamPage& page = *shared_;
  page.SetPages({{"zarn://classroom/busy.html", "<!DOCTYPE html><html><body></body></html>"}});
  ASSERT_TRUE(page.Load("zarn://classroom/busy.html", 200, 100));
  // The first poll holds the page past the bound and answers true; the polls
  // queued behind it answer false, all after the wait has ended.
  EXPECT_FALSE(
      page.WaitFor("(function() { if (window.held) return false; window.held = true;"
                   " for (var t = Date.now(); Date.now() - t < 1500;) {} return true; })()",
                   1));
  // The late answers arrive while this wait runs, ahead of its own answer.
  EXPECT_EQ("mine", page.Evaluate("'mine'"));
  EXPECT_TRUE(page.WaitFor("window.held", 5));
}

}  // namespace
}  // namespace cef
}  // namespace platform
