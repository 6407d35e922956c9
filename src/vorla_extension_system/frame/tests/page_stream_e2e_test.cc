// Video from a real extension child to a page: the frame pusher sends the
// test pattern from a zarnclient child through shared memory, and a
// zarn://classroom page in Qt WebEngine shows it; the page's pixels carry the
// code the child drew, mirrored where the frames asked for it. Every block
// goes back to the child once its picture is encoded.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/cef/qt/tests/stream_page.h"
#include "src/vorla_extension_system/frame/tests/frame_child_harness.h"
#include "src/vorla_extension_system/frame/vorla_ems_player_client_host.h"

namespace vorla_extension {
namespace {

using platform::cef::StreamPage;
namespace test_pattern = platform::test_pattern;

constexpr char kPage[] = R"HTML(<!DOCTYPE html>
<html><body style="margin:0;background:#000"><script>
var loads = {}, errors = {};
function show(stream) {
  var img = document.createElement('img'), n = 0;
  img.style.display = 'block';
  loads[stream] = 0; errors[stream] = 0;
  function next() { img.src = 'zarn://ems/frame_pusher_provider/' + stream + '?view=v&n=' + (++n); }
  img.onload = function() { loads[stream]++; next(); };
  img.onerror = function() { errors[stream]++; };
  document.body.appendChild(img);
  next();
}
var flood = {sent: 0, failed: 0};
function invent(count) {
  for (var i = 0; i < count; ++i) {
    var img = new Image();
    img.onerror = function() { flood.failed++; };
    img.src = 'zarn://ems/x/' + i;
    flood.sent++;
  }
}
window.onload = function() {
  if (location.pathname != '/flood.html') { show('upright'); show('mirrored'); }
};
</script></body></html>)HTML";

// The threads of this process named |name|.
int CountThreads(const std::string& name) {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* task = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
      std::string line;
      if (std::getline(comm, line) && line == name)
        ++count;
    }
    closedir(tasks);
  }
  return count;
}

// Qt WebEngine starts once per process: the tests of this program share one
// page host, each loading its own page into a new view.
class PageStreamFromChild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new StreamPage(std::map<std::string, std::string>{
        {"zarn://classroom/index.html", kPage}, {"zarn://classroom/flood.html", kPage}});
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  static StreamPage* shared_;
};
StreamPage* PageStreamFromChild::shared_ = nullptr;

TEST_F(PageStreamFromChild, ClassroomPageShowsTheChildsFramesAndBlocksGoBack) {
  StreamPage& page = *shared_;
  FrameChildHarness harness;
  std::string error;
  ASSERT_TRUE(harness.Start(&error)) << error;
  ASSERT_TRUE(page.Load("zarn://classroom/index.html", 700, 1000));
  std::string answer;
  ASSERT_TRUE(harness.Call("StartFrames",
                           R"({"path":"upright","width":640,"height":480,"rotation":0,)"
                           R"("fps":30,"pattern":"test_pattern"})",
                           &answer))
      << answer;
  ASSERT_TRUE(harness.Call("StartFrames",
                           R"({"path":"mirrored","width":640,"height":480,"rotation":361,)"
                           R"("fps":30,"pattern":"test_pattern"})",
                           &answer))
      << answer;
  ASSERT_TRUE(page.WaitFor("loads['upright'] > 10 && loads['mirrored'] > 10", 30))
      << page.Evaluate("JSON.stringify([loads, errors])");
  struct Case {
    const char* path;
    int top;
    bool mirrored;
  } const kCases[] = {{"upright", 0, false}, {"mirrored", 480, true}};
  // The pictures the page has loaded are painted a little later.
  const QImage image = page.GrabWhen(
      [&](const QImage& grab) {
        for (const Case& c : kCases) {
          if (!StreamPage::ReadPattern(grab, 0, c.top, 640, 480).found)
            return false;
        }
        return true;
      },
      10);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const test_pattern::PatternReading reading = StreamPage::ReadPattern(image, 0, c.top, 640, 480);
    EXPECT_TRUE(reading.found);
    EXPECT_EQ(test_pattern::SourceHash(c.path), reading.source_hash);
    EXPECT_EQ(c.mirrored, reading.mirrored);
  }
  EXPECT_EQ("0/0", page.Evaluate("errors['upright'] + '/' + errors['mirrored']"));

  ASSERT_TRUE(harness.Call("StopFrames", "{}", &answer));
  // The last frames are encoded and given back within a bounded wait.
  bool all_back = false;
  for (int i = 0; i < 500 && !all_back; ++i) {
    all_back = harness.frame_host()->OutstandingBlockCount() == 0;
    if (!all_back)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(all_back);
  EXPECT_EQ(0, harness.Quit());
}

// A page that asks for thousands of streams nobody sends gets errors, not a
// thread each: the browser keeps its threads, and the stream a child really
// sends goes on showing.
TEST_F(PageStreamFromChild, APageLoopOfInventedStreamsCostsNoThreadAndEndsInErrors) {
  StreamPage& page = *shared_;
  FrameChildHarness harness;
  std::string error;
  ASSERT_TRUE(harness.Start(&error)) << error;
  ASSERT_TRUE(page.Load("zarn://classroom/flood.html", 700, 500));
  std::string answer;
  ASSERT_TRUE(harness.Call("StartFrames",
                           R"({"path":"upright","width":640,"height":480,"rotation":0,)"
                           R"("fps":30,"pattern":"test_pattern"})",
                           &answer))
      << answer;
  page.Evaluate("show('upright')");
  ASSERT_TRUE(page.WaitFor("loads['upright'] > 3", 30)) << page.Evaluate("JSON.stringify(loads)");

  // Streams an earlier test's page viewed may still be held, encoding.
  const int encoders = CountThreads("ems_encoder");
  page.Evaluate("invent(2000)");
  // Every request is answered: past the bound at once, the others when their
  // wait for a picture ends.
  ASSERT_TRUE(page.WaitFor("flood.failed == 2000", 60)) << page.Evaluate("JSON.stringify(flood)");
  // The invented streams are all still open or in their stay now; none of
  // them ever started an encoder.
  EXPECT_LE(CountThreads("ems_encoder"), encoders);
  const std::string before = page.Evaluate("String(loads['upright'])");
  ASSERT_TRUE(page.WaitFor("loads['upright'] > " + before, 30));
  EXPECT_EQ("0", page.Evaluate("String(errors['upright'])"));
  ASSERT_TRUE(harness.Call("StopFrames", "{}", &answer));
  EXPECT_EQ(0, harness.Quit());
}

}  // namespace
}  // namespace vorla_extension
