// Events of the device-state, audio-record, live-event, side-information,
// sound-level, network-type and audio-observer callbacks, fired through the
// simulated SDK's script interface, and the relay of observed audio.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/json.h"
#include "plugins/brenlow/tests/brenlow_test_support.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "testing/support/fake_clock.h"
#include "zego/zego_script.h"

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

// The parse check is EXPECT because gtest's fatal assertions need a function that returns void. A
// malformed text is reported and the caller goes on with whatever the value holds.
Json::Value Args(const std::string& json) {
  Json::Value value;
  EXPECT_TRUE(platform::base::ParseJson(json, &value)) << json;
  return value;
}

// Tests fire a callback by name through the SDK script, wait until the callbacks have run, and
// compare the events and log lines added since. The engine reads the time from clock_, so
// durations are exact.
class MediaEvents : public BrenlowTest {
 protected:
  // The clock can only be set once StartEngine has made the engine. The wait at the end lets
  // callbacks of the start finish, so their events are not counted in a test's first firing.
  void SetUp() override {
    ASSERT_EQ(Initialize(), 0);
    StartEngine();
    impl_->engine()->set_clock(&clock_);
    ASSERT_TRUE(script::WaitCallbacksIdle());
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so impl_ or its engine may be
    // missing here. The system clock goes back because clock_ is destroyed with this class, before
    // the base fixture's members are.
    if (impl_ && impl_->engine())
      impl_->engine()->set_clock(platform::base::SystemClock());
  }
  // Fires and answers the events ("name|data") and log lines it caused.
  std::pair<std::vector<std::string>, std::vector<std::string>> Fire(const std::string& callback,
                                                                     const std::string& args) {
    // Both counts are taken before firing; what lies past them afterwards was added by this
    // firing.
    const size_t events = Events().size();
    const size_t logs = LogTexts().size();
    EXPECT_TRUE(script::Fire(callback, Args(args))) << callback;
    // The callbacks have to be finished before the events are read, or the slice could miss some
    // of them.
    EXPECT_TRUE(script::WaitCallbacksIdle());
    // One local container is needed for each slice, because begin and end must belong to the same
    // vector.
    auto all_events = Events();
    auto all_logs = LogTexts();
    return {std::vector<std::string>(all_events.begin() + events, all_events.end()),
            std::vector<std::string>(all_logs.begin() + logs, all_logs.end())};
  }
  // For tests that look at events alone. The log lines are dropped, not checked.
  std::vector<std::string> FiredEvents(const std::string& callback, const std::string& args) {
    return Fire(callback, args).first;
  }

  // Tests move it by hand with Advance and Set, so a stall lasts exactly as long as the test says.
  zarn_testing::FakeClock clock_{1700000000000};
};

// Whole vectors are compared, so an empty list in a case states that nothing may be sent or
// logged, and an extra event fails as much as a missing one. Missing or null arguments have their
// own cases: absent device info becomes an empty string in the event and leaves the deviceInfo
// part out of the log line.
TEST_F(MediaEvents, EveryCallbackBecomesItsEventAndLogLine) {
  // The device as it stands inside an event, one tab deeper than in the log lines, where the same
  // device is written as an object of its own.
  const std::string device = "{\n\t\t\"szDeviceId\" : \"m1\",\n\t\t\"szDeviceName\" : \"Mic\"\n\t}";
  struct Case {
    std::string callback;
    std::string args;
    // Each entry is the event's name, a bar and its JSON text.
    std::vector<std::string> events;
    std::vector<std::string> logs;
  } cases[] = {
      {"OnAudioDeviceStateChanged",
       R"({"deviceType":0,"state":1,"deviceInfo":[{"szDeviceId":"m1","szDeviceName":"Mic"}]})",
       {"OnAudioDeviceStateChanged|{\n\t\"deviceInfo\" : \n\t" + device +
        ",\n\t\"deviceType\" : 0,\n\t\"state\" : 1\n}\n"},
       {"zego::OnAudioDeviceStateChanged:deviceType=0state=1deviceInfo="
        "{\n\t\"szDeviceId\" : \"m1\",\n\t\"szDeviceName\" : \"Mic\"\n}\n"}},
      {"OnAudioDeviceStateChanged",
       R"({"deviceType":1,"state":0})",
       {"OnAudioDeviceStateChanged|{\n\t\"deviceInfo\" : \"\",\n\t\"deviceType\" : 1,\n\t"
        "\"state\" : 0\n}\n"},
       {"zego::OnAudioDeviceStateChanged:deviceType=1state=0"}},
      {"OnVideoDeviceStateChanged",
       R"({"state":0,"deviceInfo":[{"szDeviceId":"m1","szDeviceName":"Mic"}]})",
       {"OnVideoDeviceStateChanged|{\n\t\"deviceInfo\" : \n\t" + device +
        ",\n\t\"state\" : 0\n}\n"},
       {"zego::OnVideoDeviceStateChanged:state=0deviceInfo="
        "{\n\t\"szDeviceId\" : \"m1\",\n\t\"szDeviceName\" : \"Mic\"\n}\n"}},
      {"OnAudioVolumeChanged",
       R"({"deviceType":0,"deviceId":"m1","volumeType":1,"volume":40,"bMuted":true})",
       {"OnAudioVolumeChanged|{\n\t\"bMuted\" : true,\n\t\"deviceId\" : \"m1\",\n\t"
        "\"deviceType\" : 0,\n\t\"volume\" : 40,\n\t\"volumeType\" : 1\n}\n"},
       {}},
      {"OnDeviceError",
       R"({"deviceName":"Cam","errorCode":-3})",
       {"OnDeviceError|{\n\t\"deviceName\" : \"Cam\",\n\t\"errorCode\" : -3\n}\n"},
       {"zego::OnDeviceError:deviceName=Cam errorCode=-3"}},
      {"OnNetTypeChange",
       R"({"zegoNetType":2})",
       {"OnNetTypeChange|{\n\t\"zegoNetType\" : 2\n}\n"},
       {"zego::OnNetTypeChange:zegoNetType=2"}},
      {"OnAudioObserverError",
       R"({"errorCode":7})",
       {"OnAudioObserverError|{\n\t\"errorCode\" : 7\n}\n"},
       {}},
      {"OnAVKitEvent",
       R"({"event":3})",
       {"OnAVKitEvent|{\n\t\"event\" : 3,\n\t\"pInfo\" : \"\"\n}\n"},
       {"zego::OnAVKitEvent:event = 3"}},
      {"OnAVKitEvent",
       R"({"event":3,"pInfo":{"keys":["a","StreamID"],"values":["b","s9"]}})",
       {"OnAVKitEvent|{\n\t\"event\" : 3,\n\t\"pInfo\" : \n\t{\n\t\t\"key\" : \"StreamID\",\n\t\t"
        "\"value\" : \"s9\"\n\t}\n}\n"},
       {"zego::OnAVKitEvent:event = 3, pInfo= {\n\t\"key\" : \"StreamID\",\n\t\"value\" : "
        "\"s9\"\n}\n"}},
      {"OnAVKitEvent",
       R"({"event":3,"pInfo":{"keys":["a",null],"values":["b","s9"]}})",
       {"OnAVKitEvent|{\n\t\"event\" : 3,\n\t\"pInfo\" : null\n}\n"},
       {"zego::OnAVKitEvent:event = 3, pInfo= null\n"}},
      // Side information: the 4-byte header goes; shorter buffers and null give nothing.
      {"onRecvMediaSideInfo",
       R"({"pszStreamID":"s9","pBuf":"\u0000\u0000\u0000\u0001hello!"})",
       {"onRecvMediaSideInfo|{\n\t\"dataLen\" : 6,\n\t\"pBuf\" : \"hello!\",\n\t\"pszStreamID\" : "
        "\"s9\",\n\t\"uuid\" : \"\"\n}\n"},
       {"zego::onRecvMediaSideInfo:stream_id=s9"}},
      {"onRecvMediaSideInfo",
       R"({"pszStreamID":"s9","pBuf":"abc"})",
       {},
       {"zego::onRecvMediaSideInfo: buffer shorter than its header, dropped"}},
      {"onRecvMediaSideInfo", R"({"pszStreamID":"s9","pBuf":null})", {}, {}},
      {"OnSoundLevelUpdate",
       R"({"soundLevelCount":0,"pSoundLevelList":[]})",
       {"OnSoundLevelUpdate|{\n\t\"pSoundLevelList\" : \"\",\n\t\"soundLevelCount\" : 0\n}\n"},
       {"zego::OnSoundLevelUpdate: soundLevelCount=0"}},
      {"OnSoundLevelUpdate",
       R"({"soundLevelCount":1,"pSoundLevelList":[{"szStreamID":"s9","soundLevel":12.5}]})",
       {"OnSoundLevelUpdate|{\n\t\"pSoundLevelList\" : \n\t[\n\t\t{\n\t\t\t\"soundLevel\" : 12.5,"
        "\n\t\t\t\"szStreamID\" : \"s9\"\n\t\t}\n\t],\n\t\"soundLevelCount\" : 1\n}\n"},
       {}},
      {"OnCaptureSoundLevelUpdate",
       R"({})",
       {"OnCaptureSoundLevelUpdate|{\n\t\"pCaptureSoundLevel\" : \"\"\n}\n"},
       {"zego::OnCaptureSoundLevelUpdate: pCaptureSoundLevel=null"}},
      {"OnCaptureSoundLevelUpdate",
       R"({"pCaptureSoundLevel":{"szStreamID":"","soundLevel":3}})",
       {"OnCaptureSoundLevelUpdate|{\n\t\"pCaptureSoundLevel\" : \n\t[\n\t\t{\n\t\t\t"
        "\"soundLevel\" : 3.0,\n\t\t\t\"szStreamID\" : \"\"\n\t\t}\n\t]\n}\n"},
       {}},
  };
  for (const auto& c : cases) {
    // Callbacks such as OnAVKitEvent have several cases, so the trace needs the arguments as well
    // as the name.
    SCOPED_TRACE(c.callback + " " + c.args);
    // Fired once, with both halves of the result kept. Calling FiredEvents and then Fire would
    // send the callback twice.
    auto fired = Fire(c.callback, c.args);
    EXPECT_EQ(fired.first, c.events);
    EXPECT_EQ(fired.second, c.logs);
  }
}

// "lesson" is an extra member of the page's PlayStream parameters. It must come back in side
// information, sound level and live events that name stream s1, each of which gives the stream id
// in a different place.
TEST_F(MediaEvents, StreamEventsCarryThePlayParametersOfTheirStream) {
  // Only the success prefix is checked here, since the rest of the answer does not matter to this
  // test.
  ASSERT_EQ(
      Answer("PlayStream", R"({"pszStreamID":"s1","uiChnIndex":1,"rtmp":"rtmp://x","lesson":7})")
          .substr(0, 2),
      "S:");
  // Callbacks caused by the play itself must be done first, or they could land in the slices taken
  // below.
  ASSERT_TRUE(script::WaitCallbacksIdle());
  // Four header bytes and then "hi", so the buffer is long enough to become an event.
  auto side = FiredEvents("onRecvMediaSideInfo",
                          R"({"pszStreamID":"s1","pBuf":"\u0000\u0000\u0000\u0001hi"})");
  ASSERT_EQ(side.size(), 1u);
  EXPECT_NE(side[0].find("\"lesson\" : 7"), std::string::npos) << side[0];
  auto levels = FiredEvents("OnSoundLevelUpdate",
                            R"({"soundLevelCount":1,"pSoundLevelList":[{"szStreamID":"s1"}]})");
  // Fatal because the element is read next, which also shows that one firing gives one event.
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_NE(levels[0].find("\"lesson\" : 7"), std::string::npos) << levels[0];
  // A live event has no stream member of its own. The stream is found through the pair whose key
  // is StreamID.
  auto avkit =
      FiredEvents("OnAVKitEvent", R"({"event":1,"pInfo":{"keys":["StreamID"],"values":["s1"]}})");
  ASSERT_EQ(avkit.size(), 1u);
  EXPECT_NE(avkit[0].find("\"lesson\" : 7"), std::string::npos) << avkit[0];
}

// Event 7 starts a stall that 8 ends, and 9 starts one that 10 ends. The end sends an extra
// OnKaDunEvent with the milliseconds passed on the engine's clock, kept per stream.
TEST_F(MediaEvents, BreakTrackerTimesStallsOfAStream) {
  // The returned text closes the arrays, pInfo and the outer object, so a caller supplies just the
  // opening. For s1 and event 7 the whole is an object with event 7 and the single pair StreamID
  // and s1.
  auto info = [](const std::string& stream) {
    return R"(,"pInfo":{"keys":["StreamID"],"values":[")" + stream + R"("]}})";
  };
  // A firing also yields the plain OnAVKitEvent, which is left out here. The 13 characters cut off
  // are the twelve of OnKaDunEvent and the bar.
  auto kadun = [&](const std::vector<std::string>& events) {
    std::vector<std::string> found;
    for (const auto& event : events)
      if (event.rfind("OnKaDunEvent|", 0) == 0)
        found.push_back(event.substr(13));
    return found;
  };
  auto fire = [&](int event, const std::string& stream) {
    return kadun(FiredEvents("OnAVKitEvent", "{\"event\":" + std::to_string(event) + info(stream)));
  };
  const std::string s1_250 =
      "{\n\t\"event\" : 8,\n\t\"kaDunTime\" : 250,\n\t\"streamId\" : \"s1\"\n}\n";

  EXPECT_TRUE(fire(7, "s1").empty());
  clock_.Advance(250);
  // The end uses up the start: 250 ms passed, so kaDunTime is 250, and the same end on the next
  // line finds nothing to time.
  EXPECT_EQ(fire(8, "s1"), std::vector<std::string>{s1_250});
  EXPECT_TRUE(fire(8, "s1").empty());  // no start any more

  // A cancel between start and end suppresses the event; likewise for 9/10/14.
  struct Cancel {
    // Each row is one kind of stall with its own cancelling event: 13 cancels a 7 and 14 cancels a
    // 9.
    int start, cancel, end;
  } cancels[] = {{7, 13, 8}, {9, 14, 10}};
  for (const auto& c : cancels) {
    EXPECT_TRUE(fire(c.start, "s1").empty());
    EXPECT_TRUE(fire(c.cancel, "s1").empty());
    EXPECT_TRUE(fire(c.end, "s1").empty());
  }
  // A start after the cancelled rounds works again, on another stream and with the second pair of
  // events.
  EXPECT_TRUE(fire(9, "s2").empty());
  clock_.Advance(40);
  EXPECT_EQ(fire(10, "s2"),
            std::vector<std::string>{
                "{\n\t\"event\" : 10,\n\t\"kaDunTime\" : 40,\n\t\"streamId\" : \"s2\"\n}\n"});

  // Info without a StreamID tracks the empty stream; null info tracks nothing.
  EXPECT_TRUE(
      kadun(FiredEvents("OnAVKitEvent", R"({"event":7,"pInfo":{"keys":[],"values":[]}})")).empty());
  // The start had no pairs and the end below has a pair with some other key. Both count as the
  // stream with the empty name, so they match and give 5 ms.
  clock_.Advance(5);
  EXPECT_EQ(
      kadun(FiredEvents("OnAVKitEvent", R"({"event":8,"pInfo":{"keys":["x"],"values":["y"]}})")),
      std::vector<std::string>{
          "{\n\t\"event\" : 8,\n\t\"kaDunTime\" : 5,\n\t\"streamId\" : \"\"\n}\n"});
  // Without pInfo the start is not recorded, so the 8 that follows has nothing to end.
  EXPECT_TRUE(kadun(FiredEvents("OnAVKitEvent", R"({"event":7})")).empty());
  EXPECT_TRUE(kadun(FiredEvents("OnAVKitEvent", R"({"event":8})")).empty());

  // Info that claims 12 pairs is read as its 10.
  std::string keys = "[", values = "[";
  // Builds two arrays of ten elements, with a comma before each but the first.
  for (int i = 0; i < 10; ++i) {
    keys += std::string(i ? "," : "") + "\"k\"";
    values += std::string(i ? "," : "") + "\"v\"";
  }
  // The claimed count is larger than the arrays. Trusting it would mean reading two pairs past
  // their end.
  const std::string twelve =
      R"({"keys":)" + keys + R"(],"values":)" + values + R"(],"uiInfoCount":12})";
  // Not passed through kadun, because here the plain event is the one under test.
  auto avkit = FiredEvents("OnAVKitEvent", R"({"event":3,"pInfo":)" + twelve + "}");
  ASSERT_EQ(avkit.size(), 1u);
  EXPECT_EQ(avkit[0], "OnAVKitEvent|{\n\t\"event\" : 3,\n\t\"pInfo\" : null\n}\n");

  // The low 32 bits wrap between start and end.
  clock_.Set((int64_t{5} << 32) - 100);
  EXPECT_TRUE(fire(7, "w").empty());
  // The low 32 bits of the time go from 4294967196 to 200. The time expected is still 300, which
  // an ordinary signed difference of those low halves would not give.
  clock_.Advance(300);
  EXPECT_EQ(fire(8, "w"),
            std::vector<std::string>{
                "{\n\t\"event\" : 8,\n\t\"kaDunTime\" : 300,\n\t\"streamId\" : \"w\"\n}\n"});
}

// The buffer holds each byte value once, including zero and those above 127, which are not valid
// UTF-8 by themselves. The event must carry them as text that can be turned back into the same
// bytes.
TEST_F(MediaEvents, AudioRecordEventsCarryEveryByteOfTheBuffer) {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes.push_back(static_cast<char>(i));
  Json::Value args;
  args["pData"] = bytes;
  args["sample_rate"] = 44100;
  args["num_channels"] = 1;
  args["bit_depth"] = 16;
  args["type"] = 4;
  // Raw bytes cannot go through a JSON text: the arguments go as they are.
  const size_t before = Events().size();
  ASSERT_TRUE(script::Fire("OnAudioRecordCallback", args));
  // As in Fire, the events are read only after the callbacks are done.
  ASSERT_TRUE(script::WaitCallbacksIdle());
  const auto all = Events();
  const std::vector<std::string> events(all.begin() + before, all.end());
  ASSERT_EQ(events.size(), 1u);
  Json::Value event;
  // The data begins after the first bar. The buffer holds a bar too, but the first one is the
  // separator after the name.
  ASSERT_TRUE(platform::base::ParseJson(events[0].substr(events[0].find('|') + 1), &event));
  // The length counts the bytes of the buffer, not those of the text: as UTF-8 the text takes 128
  // plus twice 128, or 384 bytes.
  EXPECT_EQ(event["data_len"], 256);
  EXPECT_EQ(event["type"].asUInt(), 4u);
  // Character i is byte i.
  const std::string text = event["pData"].asString();
  std::string decoded;
  // Undoes UTF-8 for characters up to 255, which take one or two bytes. Byte 0xE9, for instance,
  // arrives as C3 A9, and 3 shifted left by six with 0x29 added gives 0xE9 again.
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      decoded.push_back(static_cast<char>(lead));
    } else {
      // A leading byte at the very end would have no second byte to read.
      ASSERT_LT(i + 1, text.size());
      // The increment steps over the second byte, so the loop goes on at the next character.
      decoded.push_back(static_cast<char>(((lead & 0x1F) << 6) | (text[++i] & 0x3F)));
    }
  }
  EXPECT_EQ(decoded, bytes);
}

// The aux type picks one source to relay: 1 takes captured audio, 2 playback and 4 aux. Type 3
// relays none of them, and mixed audio is not relayed under any of the four types.
TEST_F(MediaEvents, ObservedAudioGoesToTheExternalDeviceByAuxType) {
  // 960 sample frames of two channels at two bytes each make 3840 bytes.
  const std::string buffer(3840, '\x01');
  struct Case {
    int aux_type;
    const char* method;
    bool forwarded;
  } cases[] = {
      {1, "OnCaptureAudioData", true},  {1, "OnPlaybackAudioData", false},
      {1, "OnMixAudioData", false},     {1, "OnAuxAudioData", false},
      {2, "OnCaptureAudioData", false}, {2, "OnPlaybackAudioData", true},
      {2, "OnMixAudioData", false},     {2, "OnAuxAudioData", false},
      {4, "OnCaptureAudioData", false}, {4, "OnPlaybackAudioData", false},
      {4, "OnMixAudioData", false},     {4, "OnAuxAudioData", true},
      {3, "OnCaptureAudioData", false}, {3, "OnPlaybackAudioData", false},
      {3, "OnMixAudioData", false},     {3, "OnAuxAudioData", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.aux_type) + " " + c.method);
    ASSERT_EQ(
        Answer("SetAUXAudioType", "{\"type\":" + std::to_string(c.aux_type) + "}").substr(0, 2),
        "S:");
    // Whatever the SDK was called with while setting the type is dropped, so the count below
    // belongs to this firing.
    script::ClearCalls();
    Json::Value args;
    args["pData"] = buffer;
    args["sampleRate"] = 48000;
    args["numChannels"] = 2;
    args["bitDepth"] = 16;
    // Observed audio must not reach the page as an event, whether or not it is relayed.
    EXPECT_TRUE(FiredEvents(c.method, platform::base::WriteCompactJson(args)).empty());
    const auto frames = script::Calls("zego_external_audio_device_on_record_audio_frame");
    // Fatal on a wrong count, since the forwarded cases read the first frame.
    ASSERT_EQ(frames.size(), c.forwarded ? 1u : 0u);
    if (c.forwarded) {
      // The sample count is derived from the buffer: 3840 bytes over 2 channels of 16 bits, which
      // is 4 bytes a frame, gives 960.
      EXPECT_EQ(platform::base::WriteCompactJson(frames[0].args),
                R"([1,{"channels":2,"sampleRate":48000,"samples":960,"type":4097}])");
    }
  }
  // Fewer than eight bits per sample frame: the buffer is skipped.
  ASSERT_EQ(Answer("SetAUXAudioType", R"({"type":4})").substr(0, 2), "S:");
  // The bits per frame are 0, 0 and 4. In whole bytes each of them is 0, by which the buffer's
  // length cannot be divided.
  for (const char* zero : {R"("numChannels":0,"bitDepth":16)", R"("numChannels":2,"bitDepth":0)",
                           R"("numChannels":1,"bitDepth":4)"}) {
    SCOPED_TRACE(zero);
    script::ClearCalls();
    FiredEvents("OnAuxAudioData",
                std::string(R"({"pData":"abcd","sampleRate":8000,)") + zero + "}");
    // With type 4 set, OnAuxAudioData would be relayed, so the missing call is due to the format
    // alone.
    EXPECT_TRUE(script::Calls("zego_external_audio_device_on_record_audio_frame").empty());
  }
}

// For the thread sanitizer: the observer thread forwards while the page
// changes the aux type, and live events come from two threads at once.
TEST_F(MediaEvents, RelayAndBreakTrackerAcrossThreads) {
  // The threads below call the engine directly, without the SDK script, and are joined before the
  // fixture takes the engine down.
  ems::ZegoMediaStreamEngine* engine = impl_->engine();
  const std::vector<unsigned char> buffer(1920, 2);
  // Atomic because this thread writes it while the observer reads it in its loop.
  std::atomic<bool> stop{false};
  std::thread observer([&] {
    while (!stop.load())
      engine->OnAuxAudioData(buffer.data(), static_cast<int>(buffer.size()), 48000, 2, 16);
  });
  std::vector<std::thread> live;
  constexpr int kRounds = 200;
  for (const char* stream : {"t1", "t2"}) {
    // The pointer and the stream name are captured by value, since the loop variable is gone
    // before the thread ends. Each thread fills its own EventInfo, so the engine is all they
    // share.
    live.emplace_back([engine, stream] {
      ZEGO::AV::EventInfo info;
      info.uiInfoCount = 1;
      info.arrKeys[0] = "StreamID";
      info.arrValues[0] = stream;
      for (int i = 0; i < kRounds; ++i) {
        engine->OnAVKitEvent(7, &info);
        engine->OnAVKitEvent(8, &info);
      }
    });
  }
  // Type 4 relays the observer's audio and type 3 does not, so the relay is switched on and off
  // while buffers arrive.
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(Answer("SetAUXAudioType", i % 2 ? R"({"type":4})" : R"({"type":3})").substr(0, 2),
              "S:");
  for (auto& thread : live)
    thread.join();
  // The observer loops until it sees the flag, so joining it first would wait forever.
  stop = true;
  observer.join();
  int kadun = 0;
  for (const auto& event : Events())
    kadun += event.rfind("OnKaDunEvent|", 0) == 0;
  // Each thread uses its own stream, so starts and ends cannot pair up across threads: two streams
  // of 200 rounds give 400 events, and a lost or doubled one shows in the count.
  EXPECT_EQ(kadun, 2 * kRounds);
}

}  // namespace
}  // namespace brenlow_testing
