/*
 * Fires SDK callbacks from a script and checks the event text and log lines the plugin makes of
 * them. A test raises a callback with script::Fire, waits until the SDK's callbacks are idle, and
 * then looks only at the entries added to the fixture's recorded events and logs. The engine is
 * started and its own callbacks are drained before a test body runs, so the counts begin from a
 * quiet state. Later tests cover state that changes the outcome: stored play parameters, a start
 * replayed by crash recovery, and a host that gives no sink. The last one runs callbacks, page
 * calls and frames at the same time.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/json.h"
#include "plugins/brenlow/tests/brenlow_test_support.h"
#include "testing/support/wait_until.h"
#include "zego/zego_avkit.h"
#include "zego/zego_script.h"

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

// A flat object's styled text: keys sorted, one per line with a tab, the
// values as given (already JSON).
std::string Flat(std::vector<std::pair<std::string, std::string>> members) {
  // Pairs compare by name first, so callers may list members in the callback's own order and still
  // match the sorted output. For example nWidth, nHeight comes out with nHeight first.
  std::sort(members.begin(), members.end());
  // For the one member nError with value 0 the text is an opening brace, a line with a tab and
  // "nError" : 0, and a closing brace. The last member takes no comma. Callbacks without data are
  // expected as null, not as an empty object, so they do not use this helper.
  std::string text = "{\n";
  for (size_t i = 0; i < members.size(); ++i)
    text += "\t\"" + members[i].first + "\" : " + members[i].second +
            (i + 1 < members.size() ? ",\n" : "\n");
  // The newline after the closing brace is part of the event text, and the tests compare whole
  // strings.
  return text + "}\n";
}

// Malformed text fails the test here and is printed, but a value is still returned, so later
// mismatches in the same test may only follow from this one.
Json::Value Args(const std::string& json) {
  Json::Value value;
  EXPECT_TRUE(platform::base::ParseJson(json, &value)) << json;
  return value;
}

// Inside this fixture the name Events means the class itself and hides the base's method of that
// name, which is why the calls below are written BrenlowTest::Events().
class Events : public BrenlowTest {
 protected:
  // The engine's start raises callbacks of its own. Without the wait they could land after a test
  // has taken its counts and be taken for the result of the callback it fires.
  void SetUp() override {
    ASSERT_EQ(Initialize(), 0);
    StartEngine();
    ASSERT_TRUE(script::WaitCallbacksIdle());
  }
  // Fires and answers the events and log lines it caused.
  std::pair<std::vector<std::string>, std::vector<std::string>> FireAndCollect(
      const std::string& callback,
      const std::string& args) {
    // The counts mark where the new entries begin. This relies on both lists only growing during a
    // test; clearing one in between would put the start of the slice past its end.
    const size_t events = BrenlowTest::Events().size();
    const size_t logs = LogTexts().size();
    EXPECT_TRUE(script::Fire(callback, Args(args)));
    // Callbacks run on the SDK's threads, so reading the lists before they are idle could miss the
    // event or its log line.
    EXPECT_TRUE(script::WaitCallbacksIdle());
    // Each list is held in one local, because both ends of a slice must come from the same vector.
    auto all_events = BrenlowTest::Events();
    auto all_logs = LogTexts();
    return {std::vector<std::string>(all_events.begin() + events, all_events.end()),
            std::vector<std::string>(all_logs.begin() + logs, all_logs.end())};
  }
};

// No stream is played in this test, so no stored play parameters are mixed into the stream events
// and each text depends on its row alone.
TEST_F(Events, EveryLiveCallbackBecomesItsEventAndLogLine) {
  // Shared by the two publish state rows. It gives one RTMP address and leaves out the other
  // address lists, the mix stream ID and uiRtmpURLCount, to show what stands in for them.
  const std::string info_args =
      R"({"szStreamID":"s1","arrRtmpURLs":["rtmp://a"],"uiFlvURLCount":0})";
  // Lists left out come out empty, the mix stream ID as empty text, and uiRtmpURLCount as 1,
  // matching the one address given. The text is written by hand because it sits one level deeper:
  // each line has one more tab, and no newline follows the closing brace.
  const std::string info_text =
      "{\n\t\t\"arrFlvRULs\" : [],\n\t\t\"arrHlsURLs\" : [],\n\t\t\"arrRtmpURLs\" : \n\t\t[\n"
      "\t\t\t\"rtmp://a\"\n\t\t],\n\t\t\"szMixStreamID\" : \"\",\n\t\t\"szStreamID\" : \"s1\",\n"
      "\t\t\"uiFlvURLCount\" : 0,\n\t\t\"uiHlsURLCount\" : 0,\n\t\t\"uiRtmpURLCount\" : 1\n\t}";
  // Null has its own results in these rows: a null pszUserID becomes empty text, and a null device
  // list gives an empty string while uiDeviceCount keeps its 3. Of three devices given, only the
  // first is written, again with the count left at 3.
  struct Case {
    // A callback whose name ends in 2 raises its event under the name without it.
    // OnPublishStateUpdate2 becomes OnPublishStateUpdate, with idx and seq and without the user
    // and channel IDs.
    std::string callback;
    // Whole numbers given for videoFPS and videoKBS come back with a fraction, 300 as 300.0, while
    // 15.5 stays as it is.
    std::string args;
    // A null statesInfo with a count of 1 raises nothing, but a list with a count of 0 still
    // raises an event, with statesInfo as empty text.
    std::string event;  // "name|data"; "" for none
    // The line is compared whole, so its spacing and punctuation count too, as in
    // channel_id=cstream_id=s1.
    std::string log;    // "" for none
  } cases[] = {
      {"OnDisconnected", R"({"pszUserID":"u","pszChannelID":"c","uiErr":5})",
       "OnDisconnected|" + Flat({{"pszUserID", "\"u\""}, {"pszChannelID", "\"c\""}, {"uiErr", "5"}}),
       "zego::OnDisconnected: user_id=u channel_id=c"},
      {"OnPublishStateUpdate",
       R"({"pszUserID":"u","pszChannelID":"c","eState":0,"pszStreamID":"s1","oStreamInfo":)" +
           info_args + "}",
       "OnPublishStateUpdate|{\n\t\"eState\" : 0,\n\t\"oStreamInfo\" : \n\t" + info_text +
           ",\n\t\"pszChannelID\" : \"c\",\n\t\"pszStreamID\" : \"s1\",\n\t\"pszUserID\" : \"u\"\n}\n",
       "zego::OnPublishStateUpdate: user_id=u channel_id=cstream_id=s1 eState=0"},
      {"OnPublishQulityUpdate", R"({"pszStreamID":"s","quality":1,"videoFPS":15.5,"videoKBS":300})",
       "OnPublishQulityUpdate|" + Flat({{"pszStreamID", "\"s\""}, {"quality", "1"},
                                        {"videoFPS", "15.5"}, {"videoKBS", "300.0"}}),
       ""},
      {"OnCaptureVideoSizeChanged", R"({"nWidth":640,"nHeight":360})",
       "OnCaptureVideoSizeChanged|" + Flat({{"nWidth", "640"}, {"nHeight", "360"}}), ""},
      {"OnPreviewSnapshot", R"({"pImage":true})", "OnPreviewSnapshot|" + Flat({{"pImage", "true"}}),
       ""},
      {"OnPreviewSnapshot", R"({"pImage":false})",
       "OnPreviewSnapshot|" + Flat({{"pImage", "false"}}), ""},
      {"OnPlayStateUpdate", R"({"pszUserID":null,"pszChannelID":"c","eState":3,"pszStreamID":"s"})",
       "OnPlayStateUpdate|" + Flat({{"pszUserID", "\"\""}, {"pszChannelID", "\"c\""},
                                    {"eState", "3"}, {"pszStreamID", "\"s\""}}),
       "zego::OnPlayStateUpdate:user_id channel_id=c stream_id=seState= 3"},
      {"OnVideoSizeChanged", R"({"pStreamID":"s","nWidth":2,"nHeight":4})",
       "OnVideoSizeChanged|" + Flat({{"pStreamID", "\"s\""}, {"nWidth", "2"}, {"nHeight", "4"}}),
       ""},
      {"OnRecvRemoteAudioFirstFrame", R"({"pszStreamID":"s"})",
       "OnRecvRemoteAudioFirstFrame|" + Flat({{"pszStreamID", "\"s\""}}),
       "zego::OnRecvRemoteAudioFirstFrame:stream_id=s"},
      {"OnRecvRemoteVideoFirstFrame", R"({"pszStreamID":"s"})",
       "OnRecvRemoteVideoFirstFrame|" + Flat({{"pszStreamID", "\"s\""}}),
       "zego::OnRecvRemoteVideoFirstFrame:stream_id=s"},
      {"OnRenderRemoteVideoFirstFrame", R"({"pszStreamID":"s"})",
       "OnRenderRemoteVideoFirstFrame|" + Flat({{"pszStreamID", "\"s\""}}),
       "zego::OnRenderRemoteVideoFirstFrame:stream_id=s"},
      {"OnRenderSnapshot", R"({"nChannelIdx":2})",
       "OnRenderSnapshot|" + Flat({{"pImage", "0"}, {"nChannelIdx", "2"}}), ""},
      {"OnAVEngineStart", "{}", "OnAVEngineStart|null\n", "zego::OnAVEngineStart:"},
      {"OnAVEngineStop", "{}", "OnAVEngineStop|null\n", "zego::OnAVEngineStop:"},
      {"OnInitSDK", R"({"nError":0})", "OnInitSDK|" + Flat({{"nError", "0"}}),
       "zego::OnInitSDK:error=0"},
      {"OnCaptureVideoFirstFrame", "{}", "OnCaptureVideoFirstFrame|null\n", ""},
      {"OnUpdatePublishTargetState", R"({"errorCode":1,"streamID":"s","seq":2})",
       "OnUpdatePublishTargetState|" + Flat({{"errorCode", "1"}, {"streamID", "\"s\""}, {"seq", "2"}}),
       "zego::OnUpdatePublishTargetState:error=1 streamID=s"},
      {"OnLoginChannel", R"({"pszUserID":"u1","pszChannelID":"c1","uiErrorCode":0})",
       "OnLoginChannel|{\n\t\"pszChannelID\" : \"c1\",\n\t\"pszUserID\" : \"u1\",\n\t"
       "\"uiErrorCode\" : 0\n}\n",
       "zego::OnLoginChannel:user_id=u1 channel_id=c1"},
      {"OnLogoutChannel", R"({"pszUserID":"u","pszChannelID":"c","nErr":1})",
       "OnLogoutChannel|" + Flat({{"pszUserID", "\"u\""}, {"pszChannelID", "\"c\""}, {"nErr", "1"}}),
       "zego::OnLogoutChannel:user_id=u channel_id=c"},
      {"OnPlayQualityUpdate", R"({"pszStreamID":"s","quality":0,"videoFPS":1,"videoKBS":2})",
       "OnPlayQualityUpdate|" + Flat({{"pszStreamID", "\"s\""}, {"quality", "0"},
                                      {"videoFPS", "1.0"}, {"videoKBS", "2.0"}}),
       ""},
      {"OnCountsUpdate",
       R"({"pszUserID":"u","pszChannelID":"c","uiOnlineNums":2,"uiOnlineCount":3})",
       "OnCountsUpdate|" + Flat({{"pszUserID", "\"u\""}, {"pszChannelID", "\"c\""},
                                 {"uiOnlineNums", "2"}, {"uiOnlineCount", "3"}}),
       ""},
      {"OnReconnected", R"({"pszUserID":"u","pszChannelID":"c"})",
       "OnReconnected|" + Flat({{"pszUserID", "\"u\""}, {"pszChannelID", "\"c\""}}),
       "zego::OnReconnected:user_id=u channel_id=c"},
      {"OnGetVideoDeviceCallback",
       R"({"deviceList":[{"szDeviceId":"d1","szDeviceName":"n1"},{"szDeviceId":"d2"},{}],"uiDeviceCount":3})",
       "OnGetVideoDeviceCallback|{\n\t\"DeviceInfo\" : \n\t{\n\t\t\"szDeviceId\" : \"d1\",\n\t\t"
       "\"szDeviceName\" : \"n1\"\n\t},\n\t\"uiDeviceCount\" : 3\n}\n",
       "zego::OnGetVideoDeviceCallback:DeviceInfo={\n\t\"szDeviceId\" : \"d1\",\n\t"
       "\"szDeviceName\" : \"n1\"\n}\nuiDeviceCount=3"},
      {"OnGetVideoDeviceCallback", R"({"deviceList":null,"uiDeviceCount":3})",
       "OnGetVideoDeviceCallback|" + Flat({{"DeviceInfo", "\"\""}, {"uiDeviceCount", "3"}}),
       "zego::OnGetVideoDeviceCallback:"},
      {"OnGetAudioDeviceCallback", R"({"deviceType":1,"deviceList":null,"uiDeviceCount":0})",
       "OnGetAudioDeviceCallback|" + Flat({{"deviceType", "1"}, {"parrDeviceInfo", "\"\""},
                                           {"uiDeviceCount", "0"}}),
       "zego::OnGetAudioDeviceCallback:"},
      {"OnPublishStateUpdate2",
       R"({"eState":0,"pszStreamID":"s1","seq":4,"idx":1,"oStreamInfo":)" + info_args + "}",
       "OnPublishStateUpdate|{\n\t\"eState\" : 0,\n\t\"idx\" : 1,\n\t\"oStreamInfo\" : \n\t" +
           info_text + ",\n\t\"pszStreamID\" : \"s1\",\n\t\"seq\" : 4\n}\n",
       "zego::OnPublishStateUpdate:eState=0 pszStreamID=s1 PublishChannelIndex=1"},
      {"OnCaptureVideoSizeChanged2", R"({"nWidth":1,"nHeight":2,"idx":1})",
       "OnCaptureVideoSizeChanged|" + Flat({{"nWidth", "1"}, {"nHeight", "2"}, {"idx", "1"}}), ""},
      {"OnPreviewSnapshot2", R"({"idx":1})", "OnPreviewSnapshot|" + Flat({{"pImage", "0"}, {"idx", "1"}}),
       "zego::OnPreviewSnapshot:PublishChannelIndex=1"},
      {"OnRelayCDNStateUpdate", R"({"streamID":"s","statesInfo":null,"statesInfoCount":1})", "", ""},
      {"OnRelayCDNStateUpdate", R"({"streamID":"s","statesInfo":[{"rtmpURL":"r"}],"statesInfoCount":0})",
       "OnRelayCDNStateUpdate|" + Flat({{"streamID", "\"s\""}, {"statesInfo", "\"\""},
                                        {"statesInfoCount", "0"}}),
       "zego::OnRelayCDNStateUpdate:streamID=s statesInfo= \"\"\n"},
      {"OnMixStream",
       R"({"result":{"uiErrorCode":0,"nNonExistsStreamCount":0},"pszMixStreamID":"m","seq":1})",
       "", "zego::OnZegoMixStream:mix_stream_id=m"},
  };
  for (const auto& c : cases) {
    // The arguments are part of the trace because some callbacks have several rows.
    SCOPED_TRACE(c.callback + " " + c.args);
    auto seen = FireAndCollect(c.callback, c.args);
    // OnMixStream leaves its event empty in the table but does raise one; it is sent to the last
    // branch, which checks only the start of the text.
    if (c.event.empty() && c.callback != "OnMixStream") {
      EXPECT_TRUE(seen.first.empty());
    } else if (!c.event.empty()) {
      // The count is asserted before the first entry is read, since indexing an empty vector is
      // undefined. A failure here ends the whole test, so later rows do not run.
      ASSERT_EQ(seen.first.size(), 1u);
      EXPECT_EQ(seen.first[0], c.event);
    } else {
      ASSERT_EQ(seen.first.size(), 1u);
      // The 26 characters are the interface name, 14, the callback name, 11, and the bar. This
      // event carries the interface name in front.
      EXPECT_EQ(seen.first[0].substr(0, 26), "IZegoMixStreamOnMixStream|");
    }
    // Silence is checked as well: a callback listed without a log line fails if it writes one.
    if (c.log.empty()) {
      EXPECT_TRUE(seen.second.empty()) << (seen.second.empty() ? "" : seen.second[0]);
    } else {
      ASSERT_EQ(seen.second.size(), 1u);
      EXPECT_EQ(seen.second[0], c.log);
    }
  }
}

// With one entry and a count of 1 the entry itself must reach the event. The table above holds the
// neighbouring cases, a count of 0 and a null list.
TEST_F(Events, RelayListsAreClampedToTheEntriesGiven) {
  auto seen = FireAndCollect("OnRelayCDNStateUpdate",
                             R"({"streamID":"s","statesInfo":[{"rtmpURL":"r","state":1}],)"
                             R"("statesInfoCount":1})");
  ASSERT_EQ(seen.first.size(), 1u);
  EXPECT_NE(seen.first[0].find("\"rtmpURL\" : \"r\""), std::string::npos);
}

TEST_F(Events, StoredPlayParametersMergeIntoStreamEventsOnly) {
  // eState is no concern of a play call; it is put in so that a stored member collides with one
  // the callback brings.
  ASSERT_EQ(Answer("PlayStream", R"({"pszStreamID":"s","uiChnIndex":3,"rtmp":"rtmp://x","eState":9})")
                .substr(0, 2),
            "S:");
  // The callback brings eState 0 and no user or channel. The event must show 9 from the stored
  // call, empty text for the two IDs, and the stored rtmp and uiChnIndex.
  auto play = FireAndCollect("OnPlayStateUpdate", R"({"eState":0,"pszStreamID":"s"})");
  ASSERT_EQ(play.first.size(), 1u);
  // The stored member replaces the callback's own of the same name.
  EXPECT_EQ(play.first[0],
            "OnPlayStateUpdate|" + Flat({{"eState", "9"}, {"pszChannelID", "\"\""},
                                         {"pszStreamID", "\"s\""}, {"pszUserID", "\"\""},
                                         {"rtmp", "\"rtmp://x\""}, {"uiChnIndex", "3"}}));
  // These two name the same stream, yet must not pick up what was stored for it.
  for (const char* callback : {"OnPublishQulityUpdate", "OnPlayQualityUpdate"}) {
    auto seen = FireAndCollect(callback, R"({"pszStreamID":"s"})");
    ASSERT_EQ(seen.first.size(), 1u);
    EXPECT_EQ(seen.first[0].find("rtmp"), std::string::npos) << callback;
  }
  // OnPlayQulityUpdate is a different callback from OnPlayQualityUpdate in the loop above, and
  // this one does take the stored members.
  auto quality = FireAndCollect("OnPlayQulityUpdate", R"({"pszStreamID":"s","pq":{"fps":1}})");
  ASSERT_EQ(quality.first.size(), 1u);
  EXPECT_NE(quality.first[0].find("\"rtmp\" : \"rtmp://x\""), std::string::npos);
}

TEST_F(Events, InitSdkIsSilentAfterAStartDuringRecovery) {
  // Recovery of a StartEngine record: the replayed start marks the engine.
  const std::string records = RecordText({{"zego_StartEngine", StartEngineParams()}});
  // The engine started by the fixture is stopped first, so the start that follows is the replayed
  // one.
  ASSERT_EQ(Answer("DestroyEngine", ""), "S:");
  // Taken after the stop, so the scan further down covers only what the recovery and the callback
  // fired after it have raised.
  const size_t events_before = BrenlowTest::Events().size();
  std::unique_ptr<char[]> buffer(new char[records.size() + 1]);
  std::memcpy(buffer.get(), records.c_str(), records.size() + 1);
  // release() gives up the array, so the test neither reads nor frees it after this call. The
  // length passed leaves out the closing zero byte that was copied with the text.
  impl_->InitCrashRecovery(true, buffer.release(), static_cast<int>(records.size()));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return impl_->recovery_done(); }));
  ASSERT_TRUE(script::WaitCallbacksIdle());
  // Outside a recovery the same callback gives both an event and a log line, as the table shows;
  // here it must give neither.
  auto seen = FireAndCollect("OnInitSDK", R"({"nError":0})");
  EXPECT_TRUE(seen.first.empty());
  EXPECT_TRUE(seen.second.empty());
  const auto events = BrenlowTest::Events();
  // The replayed start may report its own OnInitSDK before the callback fired by hand, so
  // everything since the stop is searched. The name and the bar make 10 characters.
  for (size_t i = events_before; i < events.size(); ++i)
    EXPECT_NE(events[i].substr(0, 10), "OnInitSDK|");
  // A start outside a recovery speaks again.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !impl_->hold_window(); }));
  // This start has to come after the hold window has closed, or it would not be one outside the
  // recovery.
  ASSERT_EQ(Answer("StartEngine", StartEngineParams()), "S:");
  seen = FireAndCollect("OnInitSDK", R"({"nError":0})");
  EXPECT_EQ(seen.first.size(), 1u);
}

TEST_F(Events, WithoutASinkLogLinesAreStillWritten) {
  // The running instance is shut down before its successor is made, because the assignment below
  // builds the new object before it destroys the old one.
  impl_->Uninitialize();
  // Set before the new instance initializes, so that it never has a sink to raise events through.
  host_.withhold_sink = true;
  impl_ = std::make_unique<brenlow::ExtensionImpl>();
  // A host without a sink is no reason to fail: initialization must still answer 0.
  ASSERT_EQ(Initialize(), 0);
  StartEngine();
  ASSERT_TRUE(script::WaitCallbacksIdle());
  auto seen = FireAndCollect("OnReconnected", R"({"pszUserID":"u","pszChannelID":"c"})");
  EXPECT_TRUE(seen.first.empty());
  EXPECT_EQ(seen.second, std::vector<std::string>{"zego::OnReconnected:user_id=u channel_id=c"});
}

// Callbacks on the SDK's threads while the page thread writes the stored
// play parameters and frames flow (meant for the tsan preset).
TEST_F(Events, ConcurrentCallbacksFramesAndPlayCalls) {
  // The preview of index 0 is what makes frames flow on the main publishing stream, whose count is
  // checked at the end.
  ASSERT_EQ(Answer("StartPreview", R"({"idx":0})").substr(0, 2), "S:");
  std::atomic<bool> done{false};
  // Each play call stores a different address for the stream the callbacks name, so the stored
  // parameters are rewritten while events read them. The mirror setting flips on each pass while
  // frames arrive.
  std::thread page([&] {
    for (int i = 0; i < 200 && !done; ++i) {
      Answer("PlayStream", R"({"pszStreamID":"s","uiChnIndex":1,"rtmp":"rtmp://)" +
                               std::to_string(i) + "\"}");
      Answer("SetPreViewMirror", i % 2 ? R"({"isMirror":true})" : R"({"isMirror":false})");
    }
  });
  for (int i = 0; i < 200; ++i)
    script::Fire("OnPlayStateUpdate", Args(R"({"eState":0,"pszStreamID":"s"})"));
  page.join();
  done = true;
  // The callbacks fired above may still be running after the page thread has ended, so they are
  // waited for before the test finishes.
  ASSERT_TRUE(script::WaitCallbacksIdle());
  EXPECT_GT(host_.media().frame_count(ZEGO::EXTERNAL_RENDER::kZegoVideoDataMainPublishingStream),
            0u);
}

}  // namespace
}  // namespace brenlow_testing
