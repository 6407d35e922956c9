// Lumeth's crash recovery through the real child host: the page builds an RTC
// camera pushing to an RTC player and a live screen window in full screen
// pushing to a live player, the child is killed at a seeded moment (between
// calls, inside a creation, inside the replay), and the relaunched child
// brings every object back under its old id: the page's ids answer, the SDK
// log shows the recorded settings replayed byte for byte, frames flow again,
// the calls made meanwhile are answered once each and in order after the
// replay, and the log service hears the recovery's start and end. A second
// kill after a finished recovery recovers again, with the calls the page made
// during the first.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "plugins/lumeth/tests/lumeth_child_recovery_fixture.h"

namespace lumeth_child_test {

// The page's objects and the records that name them again.
constexpr int kRtcCapture = 101;
constexpr int kRtcPlayer = 102;
constexpr int kLiveCapture = 103;
constexpr int kLivePlayer = 104;
const char kStreamId[] = "room's \\\"one\\\"";   // as JSON text
const char kStreamIdLogged[] = "room's \"one\"";  // as the SDK logs it
const char kPushUrl[] = "rtmp://127.0.0.1/live/o'brien";

void LumethChildRecoveryTest::Run(KillAt kill_at, unsigned seed) {
  std::printf("recovery run %d with seed %u\n", static_cast<int>(kill_at), seed);
  std::mt19937 random(seed);
  auto frames = std::make_shared<CountingProvider>();
  ScopedProvider provider(frames);
  ExtensionChildFixture f(Options());
  ASSERT_TRUE(f.installed);
  auto& one = f.harness.browser1;
  auto& two = f.harness.browser2;
  f.Load(1, "live", one);
  ASSERT_EQ(one->AnswersFor(1, 1).size(), 1u);
  f.harness.RunOnUi([&] {
    f.manager->AddBrowser(one);
    f.manager->AddBrowser(two);
  });
  int request = 100;
  auto call = [&](const std::string& method, const std::string& params) {
    const int id = ++request;
    f.Call(id, "live", method, params, one);
    const auto answers = one->AnswersFor(id, 1);
    return answers.empty() ? Json::Value() : ParseJson(answers[0].text);
  };
  auto id_of = [](int id) { return "\"id\": " + std::to_string(id); };

  // 1. The page's objects, each named again by its renderid.
  call("StartEngine", R"({"appId": "a"})");
  ASSERT_EQ(call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "rc1"})")
                ["id"].asInt(),
            kRtcCapture);
  const std::string rtc = R"({"classType": 1, )" + id_of(kRtcCapture);
  call("SetCaptureStreamId", rtc + R"(, "streamid": ")" + kStreamId + "\"}");
  call("StartPreview", rtc + "}");
  call("StartPush", rtc + "}");
  call("SetCaptureRenderID", rtc + R"(, "renderid": "rc1"})");
  ASSERT_EQ(call("CreateRtcPlayer",
                 R"({"renderid": "rp1", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})")
                ["id"].asInt(),
            kRtcPlayer);
  const std::string rtc_player = "{" + id_of(kRtcPlayer);
  call("SetPlayerStreamId", rtc_player + R"(, "streamid": ")" + kStreamId + R"(", "confId": ")" + kStreamId + "\"}");
  call("Play", rtc_player + R"(, "streamId": ")" + kStreamId + "\"}");
  call("SetPlayRenderID", rtc_player + R"(, "renderid": "rp1"})");
  ASSERT_EQ(
      call("CreateLiveCapture", R"({"source": "screen", "endtype": 1, "renderid": "lc1"})")["id"]
          .asInt(),
      kLiveCapture);
  const std::string live = "{" + id_of(kLiveCapture);
  call("LiveCaptureShowNormal", live + R"(, "show_normal": false})");
  // The window's geometry follows once the X server has applied it.
  Json::Value full;
  ASSERT_TRUE(WaitUntil([&] {
    full = call("LiveCaptureGetPosSync", live + "}");
    return full["width"] == kScreenWidth;
  })) << full.toStyledString();
  call("SetLiveCaptureRenderId", live + R"(, "renderid": "lc1"})");
  call("SetLiveCapturePushUrls", live + R"(, "url": [")" + kPushUrl + "\"]}");
  call("LiveCapturePushStart", live + "}");
  ASSERT_EQ(call("CreateLivePlayer",
                 R"({"x": 0, "y": 0, "width": 320, "height": 240, "renderid": "lp1"})")["id"]
                .asInt(),
            kLivePlayer);
  const std::string live_player = "{" + id_of(kLivePlayer);
  call("SetLivePlayerUrl", live_player + R"(, "url": ")" + kPushUrl + R"(", "lineid": 0})");
  call("LivePlayerStart", live_player + "}");
  call("SetLivePlayerRenderId", live_player + R"(, "renderid": "lp1"})");
  const std::string store = f.data.Path("zarnclient/tarvolesk/extension_vorla_media.db");
  ASSERT_TRUE(WaitUntil([&] {
    const auto rows = StoredRecords(store);
    bool full_screen = false;
    for (const auto& row : rows)
      full_screen |= row.first == "vmExt_EXTENSIONSCREENFULLORNORMAL";
    return full_screen && !rows.empty() && rows.back().first == "vmExt_SetLivePlayerRenderId_104";
  })) << StoredRecords(store).size();
  for (const char* path : {"rc1", "rp1", "lp1"})
    ASSERT_TRUE(WaitUntil([&] { return frames->Frames(path) > 2; })) << path << ": " << frames->Seen();
  const auto stored_before_kill = StoredRecords(store);

  // The relaunched child's replay runs slowly: each player URL takes a while.
  std::ofstream(script_, std::ios::trunc)
      << R"({"frameMode": "realtime", "slowCalls": {"SetUrl": 1500}})";

  // 2. The kill.
  const pid_t first = f.ChildOf("live");
  ASSERT_NE(first, 0);
  if (kill_at == KillAt::kBetweenCalls) {
    const int storm = 12;
    const int kill_after = static_cast<int>(random() % storm);
    std::printf("kill after %d of %d calls\n", kill_after, storm);
    for (int i = 0; i < storm; ++i) {
      if (i == kill_after) {
        ASSERT_EQ(kill(first, SIGKILL), 0);
      }
      f.Call(++request, "live", "SetLivePlayerVolume", live_player + R"(, "volume": 50})", one);
    }
  } else if (kill_at == KillAt::kInsideACreation) {
    const auto delay = std::chrono::microseconds(random() % 20000);
    std::printf("kill %lld us into a creation\n", static_cast<long long>(delay.count()));
    f.Call(++request, "live", "CreateLivePlayer",
           R"({"x": 0, "y": 0, "width": 320, "height": 240, "renderid": "lp2"})", one);
    std::this_thread::sleep_for(delay);
    ASSERT_EQ(kill(first, SIGKILL), 0);
  } else {
    ASSERT_EQ(kill(first, SIGKILL), 0);
  }
  const int last_before_kill = request;
  pid_t child = 0;
  ASSERT_TRUE(WaitUntil([&] {
    child = f.ChildOf("live");
    return child != 0 && child != first;
  }));
  bool recover_flag = false;
  for (const std::string& argument : f.ChildArguments(child))
    recover_flag |= argument == "--vorla-recover=true";
  EXPECT_TRUE(recover_flag);
  int sdk_child = 2;
  if (kill_at == KillAt::kInsideTheReplay) {
    // Killed again while the replay sits in the slowed player URL: the mark
    // names that record, so the next child drops it (a kill from outside is
    // not told from a crash the record caused) and replays the rest.
    const size_t skip = static_cast<size_t>(random() % 2);
    std::printf("kill inside the replay after %zu slowed calls\n", skip + 1);
    ASSERT_TRUE(WaitUntil([&] {
      size_t slowed = 0;
      for (const std::string& line : SdkLinesOfChild(2))
        slowed += line.find(" SetUrl ") != std::string::npos;
      return slowed > skip;
    }));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    const pid_t second = child;
    ASSERT_TRUE(WaitUntil([&] {
      child = f.ChildOf("live");
      return child != 0 && child != second;
    }));
    sdk_child = 3;
  }
  // Calls sent while the replay runs are held and answered after it, in
  // order, once each; one of them changes a setting.
  // The replay remakes the capture windows first: under a sanitizer on a
  // busy machine that took over 20 s.
  const char* const replaying =
      kill_at == KillAt::kInsideTheReplay ? "LiveCapture#0 PushStart" : " SetUrl ";
  ASSERT_TRUE(WaitUntil([&] { return Contains(SdkLinesOfChild(sdk_child), replaying); }, 90s))
      << ReadAll(sdk_log_);
  const int first_held = request + 1;
  for (int i = 0; i < 3; ++i)
    f.Call(++request, "live", "GetSDKVersion", "{}", one);
  f.Call(++request, "live", "SetStatisticsInterval", R"({"interval": 2500})", one);
  std::vector<int> order;
  ASSERT_TRUE(one->WaitFor(
      [&](const std::vector<PageMessage>& messages) {
        order.clear();
        for (const PageMessage& message : messages) {
          if (message.name != "AddListener" && message.request_id >= first_held)
            order.push_back(message.request_id);
        }
        return order.size() >= 4;
      },
      30000));
  EXPECT_EQ(order, (std::vector<int>{first_held, first_held + 1, first_held + 2, first_held + 3}));

  // The replay ran before the held calls reached the SDK.
  const std::vector<std::string> replayed = SdkLinesOfChild(sdk_child);
  size_t last_replayed = 0, first_held_line = replayed.size();
  for (size_t i = 0; i < replayed.size(); ++i) {
    if (replayed[i].find(" SetUrl ") != std::string::npos)
      last_replayed = i;
    if (replayed[i].rfind("sdk GetSDKVersion", 0) == 0 && first_held_line == replayed.size())
      first_held_line = i;
  }
  EXPECT_LT(last_replayed, first_held_line);
  // The recorded settings, byte for byte.
  EXPECT_TRUE(Contains(replayed, kStreamIdLogged));
  EXPECT_TRUE(Contains(replayed, kPushUrl));
  EXPECT_TRUE(Contains(replayed, "PushStart"));

  // Lumeth was handed the records stored before the kill: each key the store
  // held then (the objects, their settings), once, as the store keeps one
  // record per key. A replay that ended its child has its record taken out
  // of the store.
  const bool replay_ended = kill_at == KillAt::kInsideTheReplay;
  if (replay_ended) {
    EXPECT_TRUE(WaitUntil([&] {
      for (const auto& row : StoredRecords(store)) {
        if (row.first == "vmExt_SetLivePlayerUrl_104")
          return false;
      }
      return true;
    }));
  } else {
    std::string handed;
    // Recorded data may span lines (the windows' records are styled JSON):
    // the handed text runs up to the replay's next log line.
    ASSERT_TRUE(WaitUntil([&] {
      const std::string log = ReadAll(log_file_);
      const size_t at = log.rfind("InitCrashRecovery: ");
      const size_t end =
          at == std::string::npos ? at : log.find("ExtensionRecoveryProc backupinfo: ", at);
      if (end == std::string::npos)
        return false;
      handed = log.substr(at, end - at);
      return true;
    }));
    std::map<std::string, int> keys;
    const std::string open = "<extensiion_recovery>";
    for (size_t at = handed.find(open); at != std::string::npos; at = handed.find(open, at + 1))
      ++keys[handed.substr(at + open.size(), handed.find(':', at) - at - open.size())];
    for (const auto& row : stored_before_kill)
      EXPECT_EQ(keys[row.first], 1) << row.first;
  }

  for (auto* browser : {&one, &two}) {
    EXPECT_TRUE((*browser)->WaitFor(
        [](const std::vector<PageMessage>& m) { return HasEvent(m, "live_recovery_start"); },
        20000));
  }
  EXPECT_TRUE(SinkGets("recovery_start"));
  EXPECT_TRUE(SinkGets("recovery_end"));

  // The old ids answer again: the live window in full screen, the RTC player.
  const Json::Value position = call("LiveCaptureGetPosSync", live + "}");
  EXPECT_EQ(position["x"], 0) << position.toStyledString();
  EXPECT_EQ(position["y"], 0);
  EXPECT_EQ(position["width"], kScreenWidth);
  EXPECT_EQ(position["height"], kScreenHeight);
  f.Call(++request, "live", "GetPlayerRealTimeVolumeLevel", rtc_player + "}", one);
  const auto level = one->AnswersFor(request, 1);
  ASSERT_EQ(level.size(), 1u);
  EXPECT_EQ(level[0].code, 0) << level[0].text;
  // Frames under the old renderids flow again (the live player's, when its
  // URL was not the record dropped).
  for (const char* path : {"rc1", "rp1", "lp1"}) {
    if (replay_ended && std::string(path) == "lp1")
      continue;
    const int before = frames->Frames(path);
    EXPECT_TRUE(WaitUntil([&] { return frames->Frames(path) > before + 2; })) << path;
  }
  // No call of the page was answered twice.
  for (int id = 101; id <= last_before_kill; ++id)
    EXPECT_LE(one->AnswersFor(id, 2, 0).size(), 1u) << id;
  // The store's files are the user's alone.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info;
    if (stat((store + suffix).c_str(), &info) == 0) {
      EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
  }

  // 3. A second crash after the finished recovery brings back the calls
  // made during the first as well.
  if (kill_at != KillAt::kBetweenCalls)
    return;
  ASSERT_TRUE(WaitUntil([&] {
    const auto now = StoredRecords(store);
    for (const auto& row : now) {
      if (row.first == "vmExt_SetStatisticsInterval")
        return true;
    }
    return false;
  })) << StoredRecords(store).back().first;
  const pid_t recovered = child;
  ASSERT_EQ(kill(recovered, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] {
    child = f.ChildOf("live");
    return child != 0 && child != recovered;
  }));
  EXPECT_TRUE(SinkGets("recovery_end", 2));
  EXPECT_TRUE(WaitUntil([&] {
    return Contains(SdkLinesOfChild(sdk_child + 1), "SetStatisticsInterval 2.5");
  }));
  const Json::Value again = call("LiveCaptureGetPosSync", live + "}");
  EXPECT_EQ(again["width"], kScreenWidth) << again.toStyledString();
  const int before = frames->Frames("rp1");
  EXPECT_TRUE(WaitUntil([&] { return frames->Frames("rp1") > before + 2; }));
}

TEST_F(LumethChildRecoveryTest, KilledBetweenCallsAndAgainAfterTheRecovery) {
  Run(KillAt::kBetweenCalls, 5);
}

TEST_F(LumethChildRecoveryTest, KilledInsideACreation) {
  Run(KillAt::kInsideACreation, 7);
}

TEST_F(LumethChildRecoveryTest, KilledInsideTheReplay) {
  Run(KillAt::kInsideTheReplay, 9);
}

// Orders a lesson makes, each killed once it is stored: every object comes
// back under its own id with its push, and the recovery ends.
void LumethChildRecoveryTest::RunLessonOrder(Order order) {
  const bool rtc_lesson = order != Order::kDestroyThenLiveBurst;
  ExtensionChildFixture f(Options());
  ASSERT_TRUE(f.installed);
  auto& one = f.harness.browser1;
  LoadIntoFirstBrowser(f);
  if (HasFatalFailure())
    return;
  int request = 100;
  auto call = [&](const std::string& method, const std::string& params) {
    return PageCall(f, &request, method, params);
  };
  const std::string store = f.data.Path("zarnclient/tarvolesk/extension_vorla_media.db");
  auto stored_last = [&](const std::string& key) {
    return WaitUntil([&] {
      const auto rows = StoredRecords(store);
      return !rows.empty() && rows.back().first == key;
    });
  };
  call("StartEngine", R"({"appId": "a"})");
  std::vector<std::string> expected_lines;
  std::string last_key;
  int rtc_id = 0;
  if (order == Order::kPushInACallStorm) {
    // Side information with every frame and microphone-level polls, 110 calls
    // a second; the push is sent in the middle and must be stored within a
    // bounded delay whatever the rate.
    rtc_id = call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "rc1"})")
                 ["id"].asInt();
    ASSERT_EQ(rtc_id, 101);
    call("SetCaptureStreamId", R"({"classType": 1, "id": 101, "streamid": "storm"})");
    constexpr int kCallsPerSecond = 110;
    constexpr int kCalls = 10 * kCallsPerSecond;
    const auto period = std::chrono::microseconds(1000000 / kCallsPerSecond);
    auto next = std::chrono::steady_clock::now();
    // Side information and a microphone-level poll in turn, at the rate.
    auto storm_call = [&](int i) {
      f.Call(++request, "live", i % 2 ? "SendMediaSideInfo" : "GetMicrophoneVolume",
             i % 2 ? R"({"classType": 1, "id": 101, "text": "frame"})" : "{}", one);
      next += period;
      std::this_thread::sleep_until(next);
    };
    for (int i = 0; i < kCalls; ++i) {
      if (i == kCalls / 2) {
        f.Call(++request, "live", "StartPush", R"({"classType": 1, "id": 101})", one);
        const auto sent = std::chrono::steady_clock::now();
        // Stored within a second while the storm goes on (one record every
        // 15 ms, as the writer kept them, left it behind 200 calls here).
        bool stored = false;
        for (int j = i; j < kCalls && !stored; ++j) {
          storm_call(j);
          for (const auto& row : StoredRecords(store))
            stored |= row.first == "vmExt_StartPush_101";
        }
        ASSERT_TRUE(stored);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
        break;
      }
      storm_call(i);
    }
    last_key = "";
    expected_lines = {"SetStreamId storm", "StartPush"};
  } else {
    // (b) A capturer destroyed, then the live objects in one burst: all sent
    // before the first answer, as a page's start-up sends them.
    const std::vector<std::pair<std::string, std::string>> burst = {
        {"CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "rc1"})"},
        {"CaptureDestroy", R"({"classType": 1, "id": 101})"},
        {"CreateLiveCapture", R"({"source": "camera", "renderid": "lc1"})"},
        {"SetLiveCaptureRenderId", R"({"id": 102, "renderid": "lc1"})"},
        {"SetLiveCapturePushUrls", R"({"id": 102, "url": ["rtmp://127.0.0.1/live/burst"]})"},
        {"LiveCapturePushStart", R"({"id": 102})"},
        {"CreateLivePlayer", R"({"x": 0, "y": 0, "width": 32, "height": 24, "renderid": "lp1"})"},
        {"SetLivePlayerUrl", R"({"id": 103, "url": "rtmp://127.0.0.1/live/burst", "lineid": 0})"},
        {"LivePlayerStart", R"({"id": 103})"},
        {"SetLivePlayerRenderId", R"({"id": 103, "renderid": "lp1"})"},
    };
    const int first_of_burst = request + 1;
    for (const auto& entry : burst)
      f.Call(++request, "live", entry.first, entry.second, one);
    std::vector<Json::Value> answers;
    for (int id = first_of_burst; id <= request; ++id) {
      const auto answer = one->AnswersFor(id, 1);
      answers.push_back(answer.empty() ? Json::Value() : ParseJson(answer[0].text));
    }
    ASSERT_EQ(answers[0]["id"].asInt(), 101);
    ASSERT_EQ(answers[2]["id"].asInt(), 102);
    ASSERT_EQ(answers[6]["id"].asInt(), 103);
    last_key = "vmExt_SetLivePlayerRenderId_103";
    expected_lines = {"AddPushUrl rtmp://127.0.0.1/live/burst", "PushStart",
                      "SetUrl rtmp://127.0.0.1/live/burst"};
  }
  if (!last_key.empty()) {
    ASSERT_TRUE(stored_last(last_key)) << StoredRecords(store).size();
  }

  const pid_t first = f.ChildOf("live");
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  pid_t child = 0;
  ASSERT_TRUE(WaitUntil([&] {
    child = f.ChildOf("live");
    return child != 0 && child != first;
  }));
  EXPECT_TRUE(SinkGets("recovery_end"));
  // The replayed settings reached the new child's SDK.
  const std::vector<std::string> replayed = SdkLinesOfChild(2);
  for (const std::string& line : expected_lines)
    EXPECT_TRUE(Contains(replayed, line)) << line;
  // The old ids answer again, each for its own object.
  if (rtc_lesson) {
    // A later setting on the lesson's capturer reaches the re-created
    // capturer's SDK object.
    call("SetCaptureStreamId", "{\"classType\": 1, \"id\": " + std::to_string(rtc_id) +
                                   ", \"streamid\": \"later\"}");
    EXPECT_TRUE(WaitUntil([&] { return Contains(SdkLinesOfChild(2), "SetStreamId later"); }));
  } else {
    EXPECT_TRUE(call("GetLiveCaptureRecordPath", R"({"id": 102})").isObject());
    EXPECT_FALSE(call("GetLiveCaptureRecordPath", R"({"id": 103})").isObject());
    const Json::Value size = call("GetLivePlayerVideoSize", R"({"id": 103})");
    EXPECT_TRUE(size.isObject()) << size.toStyledString();
  }
}

TEST_F(LumethChildRecoveryTest, APushSentAmongManyCallsASecondIsStoredAndComesBack) {
  RunLessonOrder(Order::kPushInACallStorm);
}

TEST_F(LumethChildRecoveryTest, AfterADestroyTheLiveBurstComesBackUnderItsOwnIds) {
  RunLessonOrder(Order::kDestroyThenLiveBurst);
}

}  // namespace lumeth_child_test
