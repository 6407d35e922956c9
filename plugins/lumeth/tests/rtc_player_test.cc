// The RTC players through the real libLumeth.so on the simulated SDK: the
// manager's answers, the status filter on scripted statuses, and pictures,
// snapshots and destruction racing late callbacks.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/media_sdk/vantor_media_sdk.h"
#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "platform/base/json.h"
#include "testing/support/wait_until.h"

namespace {

namespace script = platform::media_sdk::script;

// Each test drives the plug-in through host calls and plays the SDK's side through the script
// functions. Frames move only when a test delivers them and statuses come only when injected,
// unless a test switches automatic statuses back on, so the exact sequence of recorded events can
// be compared.
class RtcPlayerTest : public LumethPluginFixture {
 protected:
  // Both script settings are made before Start, so the plug-in never runs with automatic statuses
  // that could mix with the injected ones.
  void SetUp() override {
    LumethPluginFixture::SetUp();
    script::SetFrameMode(script::FrameMode::kStepped);
    script::SetAutomaticStatuses(false);
    Start();
  }
  // Sends a valid 4 by 4 pos and reads the id from the JSON answer. An answer without an integer
  // id gives -1, which no test takes for a player. The renderid is pasted into the JSON unescaped,
  // so it must not contain quotes or backslashes.
  int CreatePlayer(const std::string& renderid) {
    Json::Value value;
    platform::base::ParseJson(Call("CreateRtcPlayer", R"({"renderid": ")" + renderid +
                                                     R"(", "pos": {"x": 0, "y": 0, "width": )"
                                                     R"(4, "height": 4}})")
                             .text, &value);
    return value["id"].isInt() ? value["id"].asInt() : -1;
  }
  // Leaves the object open so that callers can add members: Id(101) + "}" gives {"id": 101}.
  // Forgetting the closing brace sends broken JSON.
  std::string Id(int id) { return "{\"id\": " + std::to_string(id); }
  // The name sits in the event's head and the payload in its data, both as JSON text. Records
  // where either fails to parse are skipped; the rest keep the order in which they were recorded.
  std::vector<Json::Value> Events(const std::string& name) {
    std::vector<Json::Value> found;
    for (const zarn_testing::RecordedEvent& event : host_->events().events()) {
      Json::Value head, data;
      if (platform::base::ParseJson(event.event, &head) && head["event_name"] == name &&
          platform::base::ParseJson(event.data, &data)) {
        found.push_back(data);
      }
    }
    return found;
  }
  // Polls every 2 ms for up to 10 s. On timeout it returns what there is, and it may also return
  // more than count, so callers must check the size themselves before they index.
  std::vector<Json::Value> WaitForEvents(const std::string& name, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto found = Events(name);
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline)
        return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The default is the only SDK player of a test that creates one. The race test passes its round
  // number, since each round creates one more.
  static script::Target Player(int index = 0) {
    return {script::ObjectKind::kRtcPlayer, index, ""};
  }
};

TEST_F(RtcPlayerTest, AnswersOfTheManager) {
  // The first id of the process, one SDK player per renderid.
  ASSERT_EQ(CreatePlayer("p1"), 101);
  EXPECT_EQ(CreatePlayer("p1"), 101);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcPlayer), 1);
  // pos without width: an id, but a player without an SDK player.
  const zarn_testing::RecordedAnswer no_size =
      Call("CreateRtcPlayer", R"({"renderid": "p2", "pos": {"x": 0, "y": 0, "height": 4}})");
  // Id 102 shows that the repeated request for "p1" did not use up an id. The text is compared
  // with its tabs and newlines.
  EXPECT_EQ(no_size.text, "{\n\t\"id\" : 102,\n\t\"ret\" : 0\n}\n");
  // The rows run in order on the same two players, so they depend on each other: IsMute on 101
  // fails with 3 until SetMute has set a value, then answers true. An unknown id is refused by
  // SetVolume but accepted with an empty text by the mirror and scale calls.
  struct Case {
    const char* method;
    std::string params;
    int code;  // 0 for a success
    std::string text;
  } const kCases[] = {
      {"CreateRtcPlayer", R"({"renderid": "p3"})", 3, ""},
      {"CreateRtcPlayer", R"({"renderid": "", "pos": {}})", 3, ""},
      {"Play", Id(102) + R"(, "streamId": "s"})", 3, ""},
      {"IsMute", Id(101) + "}", 3, ""},
      {"SetMute", Id(101) + R"(, "muted": true})", 0, "{\n\t\"ret\" : true\n}\n"},
      {"IsMute", Id(101) + "}", 0, "{\n\t\"ret\" : true\n}\n"},
      {"SetMute", Id(101) + R"(, "muted": 1})", 2, Id(101) + R"(, "muted": 1})"},
      {"SetVolume", Id(999) + R"(, "percent": 5})", 3, ""},
      {"SetPlayRenderID", Id(102) + R"(, "renderid": "p9"})", 0, "{\n\t\"ret\" : true\n}\n"},
      {"SetRTCPlayViewMirror", Id(999) + R"(, "isMirror": true})", 0, ""},
      {"SetRTCPlayViewMirror", Id(101) + R"(, "isMirror": "yes"})", 2,
       Id(101) + R"(, "isMirror": "yes"})"},
      {"SetRtcXBScale", Id(999) + R"(, "is_need_xb_scale": true, "width": 8, "height": 8})", 0,
       ""},
      {"SetRtcXBScale", Id(101) + R"(, "is_need_xb_scale": true, "width": 0, "height": 8})", 2,
       "[RtcPlayerManager::SetXBScale] param error"},
      {"PlayerSnapShot", Id(101) + R"(, "quality": 70, "file_name": "a/b.jpg"})", 3, ""},
      {"GetPlayerRealTimeVolumeLevel", Id(101) + "}", 0, "{\n\t\"ret\" : 0\n}\n"},
      {"SetPlayerStreamId", Id(101) + R"(, "streamid": "s", "lineid": "x", "confId": 3})", 0,
       "{\n\t\"ret\" : true\n}\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    const zarn_testing::RecordedAnswer answer = Call(c.method, c.params);
    // Folds the answer into one number so that successes and failures share a column of the table.
    EXPECT_EQ(answer.success ? 0 : answer.code, c.code);
    EXPECT_EQ(answer.text, c.text);
  }
  // PlayDestroy answers once.
  const std::vector<zarn_testing::RecordedAnswer> destroyed =
      host_->CallMethod("PlayDestroy", Id(101) + "}")->answers();
  // An ASSERT, because the next line indexes the first answer.
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].text, "{\n\t\"ret\" : true\n}\n");
  // Player 102 was not destroyed, but it never had an SDK player, so destroying 101 alone brings
  // the count to zero.
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcPlayer), 0);
  EXPECT_EQ(Call("PlayDestroy", Id(101) + "}").code, 3);
}

TEST_F(RtcPlayerTest, StatusesFollowTheFilter) {
  const int id = CreatePlayer("p1");
  ASSERT_TRUE(Call("SetPlayerStreamId", Id(id) + R"(, "streamid": "s1", "lineid": 4})").success);
  // Before Play only 2001 counts.
  ASSERT_TRUE(script::InjectPlayerStatus(Player(), 2002));
  // Injected after 2002, so if 2002 had passed the filter it would stand ahead of 2001 in the list
  // compared at the end.
  ASSERT_TRUE(script::InjectPlayerStatus(Player(), 2001));
  ASSERT_EQ(WaitForEvents("OnRtcPlayStatus", 1).size(), 1u);
  // Play's own 1999 is sent before Play answers.
  ASSERT_TRUE(Call("Play", Id(id) + R"(, "streamId": "s1"})").success);
  ASSERT_EQ(Events("OnRtcPlayStatus").size(), 2u);
  // Eight statuses lead to only four events, and 2012, 2013 and 2014 do not appear under their own
  // numbers.
  for (int status : {2012, 2014, 2012, 2012, 2013, 2013, 2007, 2007})
    ASSERT_TRUE(script::InjectPlayerStatus(Player(), status));
  // The side info is a marker sent behind the statuses. Once its event has arrived the list can be
  // compared without sleeping to see whether more follows.
  ASSERT_TRUE(script::InjectSideInfo(Player(), "after"));
  ASSERT_EQ(WaitForEvents("OnRtcRecvMediaSideInfo", 1).size(), 1u);
  std::vector<std::string> codes;
  for (const Json::Value& event : Events("OnRtcPlayStatus"))
    codes.push_back(event["errorcode"].asString());
  EXPECT_EQ(codes, (std::vector<std::string>{"2001", "1999", "2007", "2005", "2006", "2004"}));
  // Index 1 is the 1999 event from Play. Play was given no line, so the lineId of 4 comes from the
  // earlier SetPlayerStreamId.
  const Json::Value first = Events("OnRtcPlayStatus")[1];
  EXPECT_EQ(first["streamid"], "s1");
  EXPECT_EQ(first["lineId"], 4);
  EXPECT_EQ(first["id"], id);
}

// A publisher that stops for 700 ms, on the real clocks of the SDK and the
// plug-in: the frame-interval monitor reports the gap, and the SDK's own
// silence and resumption reach the page as one buffer pair.
TEST_F(RtcPlayerTest, PublisherStallGivesAFrameGapAndOneBufferPair) {
  // Undoes the fixture's setting, because here the SDK must report the silence and the resumption
  // by itself.
  script::SetAutomaticStatuses(true);
  // Must stay below the 700 ms stall, or the SDK would not see the pause as silence.
  script::SetSilenceTimeout(std::chrono::milliseconds(300));
  ASSERT_TRUE(Call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "t1"})")
                  .success);
  // The capture and the player share "s1", which is what carries the delivered frames to "p1".
  ASSERT_TRUE(Call("SetCaptureStreamId", R"({"classType": 1, "id": 101, "streamid": "s1"})").success);
  ASSERT_TRUE(Call("StartPreview", R"({"classType": 1, "id": 101})").success);
  ASSERT_TRUE(Call("StartPush", R"({"classType": 1, "id": 101})").success);
  const int id = CreatePlayer("p1");
  ASSERT_TRUE(Call("SetPlayerStreamId", Id(id) + R"(, "streamid": "s1"})").success);
  ASSERT_TRUE(Call("Play", Id(id) + R"(, "streamId": "s1"})").success);
  const script::Target capture{script::ObjectKind::kRtcCapture, 0, ""};
  // A gap is measured between two frames, so one has to reach the page before the stall starts.
  ASSERT_EQ(script::DeliverFrames(capture, 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 1));
  ASSERT_TRUE(script::StallSource(capture, std::chrono::milliseconds(700)));
  // The next frame comes when the stall is over.
  ASSERT_EQ(script::DeliverFrames(capture, 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 2));
  const std::vector<Json::Value> gaps = WaitForEvents("VideoFrameInterval", 1);
  ASSERT_EQ(gaps.size(), 1u);
  // Only a lower bound is checked, since on real clocks a busy machine can stretch the gap.
  EXPECT_GE(gaps[0]["video_ifg"].asInt64(), 601);
  EXPECT_EQ(gaps[0]["streamid"], "s1");
  // The resumption was reported before the frame that ended the stall was
  // handed on; a later event proves nothing follows it.
  ASSERT_TRUE(script::InjectSideInfo(Player(), "after"));
  ASSERT_EQ(WaitForEvents("OnRtcRecvMediaSideInfo", 1).size(), 1u);
  std::vector<std::string> codes;
  for (const Json::Value& event : Events("OnRtcPlayStatus"))
    codes.push_back(event["errorcode"].asString());
  // The whole list is compared, so a second buffer pair or a repeated status would fail the test.
  EXPECT_EQ(codes, (std::vector<std::string>{"1999", "2004", "2007", "2005", "2006"}));
}

TEST_F(RtcPlayerTest, PicturesScaledMirroredAndSnapshots) {
  ASSERT_TRUE(Call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "t1"})")
                  .success);
  ASSERT_TRUE(Call("SetCaptureStreamId", R"({"classType": 1, "id": 101, "streamid": "s1"})").success);
  ASSERT_TRUE(Call("StartPreview", R"({"classType": 1, "id": 101})").success);
  ASSERT_TRUE(Call("StartPush", R"({"classType": 1, "id": 101})").success);
  const int id = CreatePlayer("p1");
  ASSERT_TRUE(Call("SetPlayerStreamId", Id(id) + R"(, "streamid": "s1", "confId": "s1"})").success);
  ASSERT_TRUE(Call("Play", Id(id) + R"(, "streamId": "s1"})").success);
  const script::Target capture{script::ObjectKind::kRtcCapture, 0, ""};
  ASSERT_EQ(script::DeliverFrames(capture, 1), 1);
  // Waiting here keeps the first frame out of the count taken below and ahead of the mirror and
  // scale settings.
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 1));
  ASSERT_TRUE(Call("SetRTCPlayViewMirror", Id(id) + R"(, "isMirror": true})").success);
  ASSERT_TRUE(
      Call("SetRtcXBScale", Id(id) + R"(, "is_need_xb_scale": true, "width": 158, "height": 90})")
          .success);
  // Taken before the next delivery, so waiting for seen + 1 means waiting for a frame made with
  // both settings in force.
  const uint64_t seen = host_->media().frame_count("p1");
  ASSERT_EQ(script::DeliverFrames(capture, 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("p1", seen + 1));
  const zarn_testing::RecordedFrame scaled = host_->media().frames("p1").back();
  // The picture is larger than the size asked for: 158 by 90 comes out as 160 by 92, both
  // multiples of 4.
  EXPECT_EQ(scaled.width, 160);
  EXPECT_EQ(scaled.height, 92);
  EXPECT_EQ(scaled.rotation, 361);

  // Snapshot ids -1, 0 and 5: a refusal, and two snapshots written byte for
  // byte without relying on a zero byte.
  const std::string folder = home_.path() + "/Desktop/VANTOR_Picture/";
  // The id is what the SDK is scripted to return for the snapshot. Zero counts as a success; the
  // negative one is refused with code 3.
  struct Shot {
    int id;
    int code;
    const char* name;
  } const kShots[] = {{-1, 3, "a.jpg"}, {0, 0, "b.jpg"}, {5, 0, "c.jpg"}};
  // Counts accepted shots, because events pile up over the loop: b.jpg waits for one event and
  // c.jpg for two, and the last is then the current shot's.
  size_t infos = 0;
  for (const Shot& shot : kShots) {
    SCOPED_TRACE(shot.id);
    const std::string bytes = "JPEG" + std::string(100, 'y');
    // Has to be scripted before the call, which uses up the prepared id and bytes.
    ASSERT_TRUE(script::ScriptSnapshot(Player(), shot.id, bytes));
    const zarn_testing::RecordedAnswer answer =
        Call("PlayerSnapShot", Id(id) + R"(, "quality": 70, "file_name": ")" + shot.name + "\"}");
    EXPECT_EQ(answer.success ? 0 : answer.code, shot.code);
    if (shot.id < 0)
      continue;
    ++infos;
    ASSERT_EQ(WaitForEvents("rtcSnapShotInfo", infos).size(), infos);
    EXPECT_EQ(Events("rtcSnapShotInfo").back()["text"], bytes);
    // The event goes out before the file is written, so the file may be read
    // while it is still being written: wait for all of it, bounded.
    std::string written;
    zarn_testing::WaitUntil([&] {
      return platform::base::ReadWholeFile(folder + shot.name, &written) && written == bytes;
    });
    // The result of the wait is not checked; after a timeout this comparison fails and shows what
    // was read.
    EXPECT_EQ(written, bytes);
  }
  // A stat that fails means the file does not exist: the refused shot must leave nothing on disk.
  struct stat info;
  EXPECT_NE(stat((folder + "a.jpg").c_str(), &info), 0);
}

// Each round destroys a player while one thread injects SDK callbacks and another calls operations
// on it. Their results are ignored, since either may land before or after the destruction; what
// counts is that nothing crashes or hangs and that PlayDestroy answers once.
TEST_F(RtcPlayerTest, DestroyRacesLateCallbacksAndOperations) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const int id = CreatePlayer("r" + std::to_string(round));
    // Player ids start at 101, so this also rejects the -1 of a failed creation.
    ASSERT_GT(id, 100);
    Call("Play", Id(id) + R"(, "streamId": "s"})");
    const script::Target target = Player(round);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Both threads capture the round's locals by reference, so they must be joined before the
    // round ends.
    threads.emplace_back([&] {
      VantorMediaSdk::LivePlayerStatistics record{};
      for (int i = 0; i < 100 && !stop; ++i) {
        script::InjectPlayerStatus(target, 2014);
        script::InjectPlayerStatistics(target, record);
        script::InjectSideInfo(target, "x");
        script::InjectVolume(target, i);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 50 && !stop; ++i) {
        host_->CallMethod("SetRtcXBScale",
                          Id(id) + R"(, "is_need_xb_scale": true, "width": 8, "height": 8})");
        host_->CallMethod("IsMute", Id(id) + "}");
      }
    });
    // An EXPECT on purpose: an ASSERT would return with threads still joinable, and destroying
    // those ends the process.
    EXPECT_EQ(host_->CallMethod("PlayDestroy", Id(id) + "}")->answers().size(), 1u);
    // Set only after PlayDestroy has answered, so callbacks and operations can still arrive for a
    // player that is already gone.
    stop = true;
    for (std::thread& thread : threads)
      thread.join();
  }
  EXPECT_TRUE(Call("DestroyEngine", "").success);
  // Ten players were created, one per round, and none may be left behind in the SDK.
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcPlayer), 0);
}

}  // namespace
