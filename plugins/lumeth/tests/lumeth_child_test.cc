// Lumeth in an extension child of its own, through the real child host: the
// SDK's script is named by VANTORSIM_SCRIPT in the child's environment, the
// store of "live" is the real SQLite file, and a child killed with SIGKILL is
// relaunched with recover and handed exactly the records stored before.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cef/ems_provider.h"
#include "platform/test_pattern/test_pattern.h"
#include "src/core_services/core_services_shutdown.h"
#include "src/logging/logging.h"
#include "src/settings/core_settings.h"
#include "src/vorla_extension_system/frame/i420_block_layout.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"
#include "plugins/lumeth/tests/lumeth_child_helpers.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/support/i420_frame_provider.h"
#include "testing/support/temp_folder.h"

namespace {

using lumeth_child_test::HasEvent;
using lumeth_child_test::ReadAll;
using lumeth_child_test::StoredRecords;
using lumeth_child_test::WaitUntil;
using vorla_extension::testing_support::ExtensionChildFixture;
using vorla_extension::testing_support::PageMessage;
using vorla_extension::testing_support::ParseJson;

// The page media-stream provider of the browser side: it reads the test
// pattern out of each frame's block during the call and counts, per stream
// path, the frames whose pattern names |source|.
class PatternProvider : public zarn_testing::I420FrameProvider {
 public:
  // Keeps only the hash of the source name, because a decoded pattern yields a hash to compare and
  // not the name itself.
  explicit PatternProvider(const std::string& source)
      : source_hash_(platform::test_pattern::SourceHash(source)) {}

  // Ignores the plane pointers and takes the pixels from the shared block, so a frame counts only
  // when the block itself arrived readable. The bytes are copied out during the call, which is why
  // nothing has to be held after it returns.
  int OnI420Frame(const char*,
                  int,
                  const char* path,
                  int path_length,
                  const uint8_t*,
                  const uint8_t*,
                  const uint8_t*,
                  int,
                  int,
                  int,
                  int width,
                  int height,
                  float,
                  int,
                  int64_t,
                  int,
                  const char* block_name,
                  const char*,
                  CefEmsBufferReleaseCallback* release) override {
    // Built from pointer and length, so the path needs no terminating zero.
    const std::string stream(path, static_cast<size_t>(path_length));
    vorla_extension::I420BlockLayout layout;
    std::string bytes;
    // Stays false unless the layout is computed, the block is read, a pattern is found and its
    // hash matches; a failure at any step counts the frame as not good instead of failing the test
    // here.
    bool named = false;
    // The block is read through the descriptor its release callback holds.
    if (block_name && release && vorla_extension::ComputeI420BlockLayout(width, height, 0, &layout) &&
        vorla_extension::SharedMemory::ReadSealed(release->block_descriptor(),
                                                  static_cast<size_t>(layout.total_size()), &bytes)) {
      const platform::test_pattern::PatternReading reading = platform::test_pattern::ReadI420(
          reinterpret_cast<const uint8_t*>(bytes.data()), width, width, height);
      named = reading.found && reading.source_hash == source_hash_;
    }
    // Taken after the block has been read and decoded, so a test polling Good() waits only for the
    // counter update.
    std::lock_guard<std::mutex> lock(lock_);
    // Adds 1 or 0: a frame without the expected pattern leaves the count as it was.
    good_[stream] += named;
    return 0;  // not kept: the block goes back at once
  }

  // A stream that has delivered nothing yet reads as 0, since the map lookup creates the entry;
  // tests can therefore poll before the first frame.
  int Good(const std::string& stream) {
    std::lock_guard<std::mutex> lock(lock_);
    return good_[stream];
  }

 private:
  // Never changes after construction, so OnI420Frame reads it without the lock.
  const uint32_t source_hash_;
  std::mutex lock_;
  std::map<std::string, int> good_;
};

class LumethChild : public ::testing::Test {
 protected:
  // Settings go in before logging starts, and the log path is asked for last. The script and
  // config files must exist before a test calls Options(), which passes their paths on to the
  // child.
  void SetUp() override {
    settings::CoreSettings core;
    core.tn = "edu";
    core.environment = "test";
    core.data_folder = folder_.path();
    settings::SetCoreSettings(core);
    logging::InitLogging("debug");
    log_file_ = logging::GetLogFilePath("zarn_client");
    // Two cameras at first, then cam-2 is removed by the timed step. The first test depends on
    // both halves: it expects a camera count of 2 and later waits for the removal event.
    script_ = folder_.WriteFile("script.json", R"({
      "devices": [
        {"type": "camera", "id": "cam-1", "name": "Camera 1", "default": true},
        {"type": "camera", "id": "cam-2", "name": "Camera 2"},
        {"type": "microphone", "id": "mic-1", "name": "Microphone"},
        {"type": "speaker", "id": "spk-1", "name": "Speaker 1", "default": true},
        {"type": "speaker", "id": "spk-2", "name": "Speaker 2"}
      ],
      "steps": [{"afterMs": 1500, "removeDevice": "cam-2"}]
    })");
    config_ =
        folder_.WriteFile("config/config.json", "{\"logPath\": \"" + folder_.path() + "/media/\"}");
  }
  // Runs after the test body has returned, so the child fixture, a local of each test, is already
  // destroyed when the core services shut down.
  void TearDown() override { core_services::ShutdownCoreServices(); }

  // Valid only after SetUp, which fills script_ and config_. The script travels in the child's
  // environment because the SDK runs in that process, out of reach of direct calls from the test.
  ExtensionChildFixture::Options Options() const {
    ExtensionChildFixture::Options options;
    options.plugins = {{"live", LUMETH_PATH, {VANTORMEDIA_PATH, GUI_THREAD_PATH, WYSTAN_PATH, config_}}};
    options.process_config = R"({"extension_process_id": "media",
        "extension_config": [{"extension_id": "live"}]})";
    options.child_environment = {"VANTORSIM_SCRIPT=" + script_};
    options.watch_period_ms = 100;
    return options;
  }

  // Outlives each test's child fixture, so the script and config files are still there when a
  // killed child is relaunched.
  zarn_testing::TempFolder folder_;
  std::string log_file_;
  std::string script_;
  std::string config_;
};

// Stores four records, kills the child and then checks three things: calls made during the
// relaunch are answered in order, the log shows the same records handed over, and both browsers
// hear of the recovery.
TEST_F(LumethChild, AnsweredEventsToBothBrowsersAndTheRecordsComeBackAfterSigkill) {
  ExtensionChildFixture f(Options());
  ASSERT_TRUE(f.installed);
  auto& one = f.harness.browser1;
  auto& two = f.harness.browser2;
  f.Load(1, "live", one);
  ASSERT_EQ(one->AnswersFor(1, 1).size(), 1u);
  // Both browsers receive the extension's events.
  f.harness.RunOnUi([&] {
    f.manager->AddBrowser(one);
    f.manager->AddBrowser(two);
  });

  f.Call(2, "live", "StartEngine", R"({"appId": "a"})", one);
  const auto started = one->AnswersFor(2, 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].code, 0) << started[0].text;
  f.Call(3, "live", "GetCameraDeviceCount", "{}", one);
  const auto count = one->AnswersFor(3, 1);
  ASSERT_EQ(count.size(), 1u);
  EXPECT_EQ(ParseJson(count[0].text)["ret"].asInt(), 2);
  f.Call(4, "live", "GetCameraDevice", "{}", one);  // a query: never stored
  ASSERT_EQ(one->AnswersFor(4, 1).size(), 1u);

  // The scripted removal of a camera reaches both browsers.
  for (auto* browser : {&one, &two}) {
    EXPECT_TRUE((*browser)->WaitFor(
        [](const std::vector<PageMessage>& m) { return HasEvent(m, "deviceStateChanged"); },
        20000));
  }

  // Single quotes, double quotes and backslashes together: the text must come back byte for byte
  // from SQLite and again in the recovery line, so any quoting or escaping slip on the way shows
  // up.
  const std::string app_id = R"({"appId": "it's \"a\""})";
  const std::string user_name = R"({"userName": "O'Brien \"B\""})";
  f.Call(5, "live", "SetAppId", app_id, one);
  f.Call(6, "live", "SetUserName", user_name, one);
  ASSERT_EQ(one->AnswersFor(6, 1).size(), 1u);
  // Compared as an ordered list. GetCameraDeviceCount is in it although it only asks for a number,
  // while GetCameraDevice is not.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"vmExt_StartEngine", R"({"appId": "a"})"},
      {"vmExt_GetCameraDeviceCount", "{}"},
      {"vmExt_SetAppId", app_id},
      {"vmExt_SetUserName", user_name}};
  const std::string store = f.data.Path("zarnclient/tarvolesk/extension_vorla_media.db");
  // An answer does not mean the record is already on disk, so the store is polled. Waiting for at
  // least four rows lets a surplus row through to the exact comparison below, which then reports
  // it.
  ASSERT_TRUE(WaitUntil([&] { return StoredRecords(store).size() >= expected.size(); }))
      << StoredRecords(store).size();
  EXPECT_EQ(StoredRecords(store), expected);

  // Remembered before the kill, as the relaunched child is recognised by a pid that is neither 0
  // nor this one.
  const pid_t first = f.ChildOf("live");
  ASSERT_NE(first, 0);
  // SIGKILL cannot be caught, so the child gets no chance to write anything more; the wait for the
  // rows above has to come first.
  kill(first, SIGKILL);
  // Calls made while the child is relaunched are answered once each, in
  // order.
  for (int id = 10; id < 14; ++id)
    f.Call(id, "live", "GetSDKVersion", "{}", one);
  ASSERT_TRUE(WaitUntil([&] {
    const pid_t now = f.ChildOf("live");
    return now != 0 && now != first;
  }));
  std::vector<int> order;
  ASSERT_TRUE(one->WaitFor(
      [&](const std::vector<PageMessage>& messages) {
        // The predicate may run several times, each time over the whole message list, so the ids
        // are gathered afresh.
        order.clear();
        for (const PageMessage& message : messages) {
          // Leaves out the extension's events, which arrive as AddListener, and the answers to
          // calls 1 to 6 from before the kill.
          if (message.name != "AddListener" && message.request_id >= 10)
            order.push_back(message.request_id);
        }
        return order.size() >= 4;
      },
      30000));
  EXPECT_EQ(order, (std::vector<int>{10, 11, 12, 13}));

  std::string records;
  // Rows are joined with nothing between them, so the search succeeds only if all four follow the
  // prefix in stored order. The tag's spelling has to match the log text exactly.
  for (const auto& row : expected)
    records += "<extensiion_recovery>" + row.first + ":" + row.second + "</extensiion_recovery>";
  EXPECT_TRUE(WaitUntil([&] {
    return ReadAll(log_file_).find("InitCrashRecovery: " + records) != std::string::npos;
  })) << "no recovery line in "
      << log_file_;
  for (auto* browser : {&one, &two}) {
    EXPECT_TRUE((*browser)->WaitFor(
        [](const std::vector<PageMessage>& m) { return HasEvent(m, "live_recovery_start"); },
        20000));
  }
  // No relaunch call was answered twice.
  int answers = 0;
  // Counted again after the recovery events have arrived, so a duplicate that came later than the
  // order check is caught too.
  for (const PageMessage& message : one->Messages())
    answers += message.name != "AddListener" && message.request_id >= 10;
  EXPECT_EQ(answers, 4);
}

// Checks the media path rather than the records: frames must carry the camera's pattern to the
// browser from both capturer and player, before the kill and after it.
TEST_F(LumethChild, PushedAndPlayedFramesReachTheBrowserAndWorkAgainAfterSigkill) {
  auto provider = std::make_shared<PatternProvider>("cam-1");
  // Installed before the child exists so that no early frame is missed; the test keeps its own
  // shared pointer to read the counts.
  platform::cef::SetEmsProvider(provider);
  ExtensionChildFixture f(Options());
  ASSERT_TRUE(f.installed);
  auto& one = f.harness.browser1;
  f.Load(1, "live", one);
  ASSERT_EQ(one->AnswersFor(1, 1).size(), 1u);
  f.harness.RunOnUi([&] { f.manager->AddBrowser(one); });

  // A capturer pushing to a player, made by the page under the given ids.
  int request = 100;
  // Waits for the first answer before returning, so the calls of a sequence never overlap. A call
  // without an answer yields "(none)".
  auto call = [&](const std::string& method, const std::string& params) {
    const int id = ++request;
    f.Call(id, "live", method, params, one);
    const auto answers = one->AnswersFor(id, 1);
    return answers.empty() ? std::string("(none)") : answers[0].text;
  };
  auto push_and_play = [&](const std::string& capture, const std::string& player) {
    call("StartEngine", R"({"appId": "a"})");
    const Json::Value made =
        ParseJson(call("CreateLiveCapture", R"({"source": "camera", "renderid": ")" + capture +
                                                "\"}"));
    // Left without its closing brace so each call can add its own fields: with id 7, appending "}"
    // gives {"id": 7}, and other calls append a comma and more members first.
    const std::string id = "{\"id\": " + std::to_string(made["id"].asInt());
    // The capturer pushes to this URL and the player opens the same one; that is the only link
    // between the two.
    const std::string url = "rtmp://127.0.0.1/live/" + capture;
    call("SetLiveCapturePushUrls", id + R"(, "url": [")" + url + "\"]}");
    call("LiveCapturePreviewStart", id + "}");
    call("LiveCapturePushStart", id + "}");
    const Json::Value played = ParseJson(call(
        "CreateLivePlayer",
        R"({"x": 0, "y": 0, "width": 320, "height": 240, "renderid": ")" + player + "\"}"));
    const std::string player_id = "{\"id\": " + std::to_string(played["id"].asInt());
    call("SetLivePlayerUrl", player_id + R"(, "url": ")" + url + R"(", "lineid": 0})");
    call("LivePlayerStart", player_id + "}");
    // Frames are counted under the render ids, so these double as stream paths. The player's
    // frames must also name cam-1, which shows they originate from the capturer.
    EXPECT_TRUE(WaitUntil([&] { return provider->Good(capture) >= 3 && provider->Good(player) >= 3; }))
        << capture << " " << provider->Good(capture) << ", " << player << " "
        << provider->Good(player);
  };
  // The second round uses c2 and p2 because the provider outlives the child: the counts of c1 and
  // p1 are already at 3 or more and would prove nothing.
  push_and_play("c1", "p1");

  const pid_t first = f.ChildOf("live");
  ASSERT_NE(first, 0);
  kill(first, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] {
    const pid_t now = f.ChildOf("live");
    return now != 0 && now != first;
  }));
  EXPECT_TRUE(one->WaitFor(
      [](const std::vector<PageMessage>& m) { return HasEvent(m, "live_recovery_start"); }, 20000));
  // The page makes a new capturer and player; their frames arrive again.
  push_and_play("c2", "p2");
  // The provider is registered for the whole process, so it is taken out before the next test.
  platform::cef::SetEmsProvider(nullptr);
}

TEST_F(LumethChild, RtcPushAndPlayReachTheBrowserAndStopPushAnswersTwice) {
  auto provider = std::make_shared<PatternProvider>("cam-1");
  platform::cef::SetEmsProvider(provider);
  ExtensionChildFixture f(Options());
  ASSERT_TRUE(f.installed);
  auto& one = f.harness.browser1;
  f.Load(1, "live", one);
  ASSERT_EQ(one->AnswersFor(1, 1).size(), 1u);
  int request = 100;
  auto call = [&](const std::string& method, const std::string& params) {
    const int id = ++request;
    f.Call(id, "live", method, params, one);
    const auto answers = one->AnswersFor(id, 1);
    return answers.empty() ? std::string("(none)") : answers[0].text;
  };
  call("StartEngine", R"({"appId": "a"})");
  const Json::Value made =
      ParseJson(call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "t1"})"));
  // The id is the capturer's own number and not an echo of the request: StartEngine went out as
  // request 101 and this call as 102. The literal 101 in the next line relies on it.
  ASSERT_EQ(made["id"].asInt(), 101);
  const std::string id = R"({"classType": 1, "id": 101)";
  call("SetCaptureStreamId", id + R"(, "streamid": "s1"})");
  call("StartPreview", id + "}");
  call("StartPush", id + "}");
  const Json::Value played = ParseJson(call(
      "CreateRtcPlayer", R"({"renderid": "p1", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})"));
  const std::string player = "{\"id\": " + std::to_string(played["id"].asInt());
  // The player is tied to the capturer by the stream id s1, the one set on the capturer before
  // StartPush.
  call("SetPlayerStreamId", player + R"(, "streamid": "s1", "confId": "s1"})");
  call("Play", player + R"(, "streamId": "s1"})");
  EXPECT_TRUE(WaitUntil([&] { return provider->Good("t1") >= 3 && provider->Good("p1") >= 3; }))
      << provider->Good("t1") << ", " << provider->Good("p1");
  // Both answers of StopPush reach the browser.
  const int stop = ++request;
  // Sent directly because the helper above waits for one answer and returns only that, while both
  // are needed here.
  f.Call(stop, "live", "StopPush", id + "}", one);
  const auto answers = one->AnswersFor(stop, 2);
  ASSERT_EQ(answers.size(), 2u);
  // Order matters: the first answer carries the result as JSON, the second only a code of 0 and an
  // empty text.
  EXPECT_EQ(ParseJson(answers[0].text)["ret"].asBool(), true);
  EXPECT_EQ(answers[1].code, 0);
  EXPECT_EQ(answers[1].text, "");
  platform::cef::SetEmsProvider(nullptr);
}

}  // namespace
