#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/json.h"
#include "plugins/brenlow/play_channels.h"
#include "plugins/brenlow/recovery_records.h"
#include "plugins/brenlow/tests/brenlow_test_support.h"
#include "plugins/brenlow/tests/recovery_fixture.h"
#include "testing/support/wait_until.h"
#include "zego/zego_script.h"

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

TEST(RecoveryKeys, KeyOfEachCall) {
  struct Case {
    std::string method;
    std::string params;
    std::string key;  // "" when the call is not saved
  } cases[] = {
      {"LoginChannel", "{}", "LoginChannel"},
      {"PlayStream", R"({"nChannelIdx":2,"uiChnIndex":5})", "PlayStream_2"},
      {"PlayStream", R"({"uiChnIndex":5})", "PlayStream_5"},
      {"PlayStream", R"({"pszStreamID":"s"})", "PlayStream_0"},
      {"PlayStream", R"({"nChannelIdx":"2","uiChnIndex":5})", "PlayStream_5"},
      {"ActivateAudioPlayStream", R"({"nChannelIdx":1,"bActive":false})",
       "ActivateAudioPlayStream_1"},
      {"ActivateVideoPlayStream", R"({"nChannelIdx":3})", "ActivateVideoPlayStream_3"},
      {"StartPublish2", R"({"idx":1})", "StartPublish2_1"},
      {"SetAudioDevice", R"({"deviceType":3})", "SetAudioDevice_3"},
      {"SetAudioDevice", R"({"deviceType":1,"pszDeviceID":"zegosim-speaker-0"})",
       "SetAudioDevice_1"},
      {"SetVideoDevice", R"({"pszDeviceID":"c","idx":1})", "SetVideoDevice"},
      {"EnableMic", R"({"bEnable":false})", "EnableMic"},
      {"SetAUXAudioType", R"({"type":1})", "SetAUXAudioType"},
      {"MixStream", R"({"config":{},"seq":1})", "MixStream"},
      {"Start", R"({"path":"/a.wav","repeat":true,"index":0})", "Start"},
      {"StartSoundLevelMonitor", "", "StartSoundLevelMonitor"},
      {"SetBeautifyParam", R"({"type":2.5})", "SetBeautifyParam_0"},
      {"PlayStream", "{", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + c.params);
    std::string key;
    const bool saved = brenlow::BackupKey(c.method, c.params, &key);
    EXPECT_EQ(saved, !c.key.empty());
    if (saved) {
      EXPECT_EQ(key, c.key);
      EXPECT_EQ(brenlow::MethodOfKey("zego_" + key), c.method);
    }
  }
}

TEST(RecoveryRecords, LastOccurrenceWinsAtItsPlaceAndDataStaysByteForByte) {
  const std::string tricky = R"({"pszTitle":"Tom's \"class\": 1","x":"a:b"})";
  EXPECT_EQ(brenlow::ParseRecoveryRecords(RecordText({{"zego_SetView", "1"},
                                                      {"zego_SetViewMode", "m"},
                                                      {"zego_SetView", "2"},
                                                      {"zego_StartPublish2_0", tricky}})),
            (RowList{{"zego_SetViewMode", "m"}, {"zego_SetView", "2"},
                  {"zego_StartPublish2_0", tricky}}));
  // A missing close tag ends the parse; what came before stays.
  EXPECT_EQ(brenlow::ParseRecoveryRecords(RecordText({{"zego_A", "1"}}) +
                                          "<extensiion_recovery>zego_B:2"),
            (RowList{{"zego_A", "1"}}));
  EXPECT_TRUE(brenlow::ParseRecoveryRecords("garbage").empty());
  EXPECT_EQ(brenlow::ParseRecoveryRecords(RecordText({{"", "x"}})), (RowList{{"", "x"}}));
}

// Repeated keys keep their last place; past kMaxRecoveryKeys distinct keys
// the records are left out and counted.
TEST(RecoveryKeys, RecordsPastTheKeyBoundAreLeftOut) {
  RowList rows;
  for (size_t i = 0; i <= brenlow::kMaxRecoveryKeys; ++i)
    rows.push_back({"zego_StopPlayStream_s" + std::to_string(i), "{}"});
  rows.push_back({"zego_StopPlayStream_s0", "again"});
  size_t refused = 0;
  const RowList parsed = brenlow::ParseRecoveryRecords(RecordText(rows), &refused);
  ASSERT_EQ(brenlow::kMaxRecoveryKeys, parsed.size());
  EXPECT_EQ(1u, refused);
  EXPECT_EQ(RowList::value_type("zego_StopPlayStream_s1", "{}"), parsed.front());
  EXPECT_EQ(RowList::value_type("zego_StopPlayStream_s0", "again"), parsed.back());
}

// The store holds the state of what is alive: a stop of a stream takes the
// rows of its plays with it (and the activation rows of the lowest channel
// that played it without "rtmp", which the engine forgets with the stream)
// and saves none of its own, as a stop of a publish takes its publish row; a
// call that changes nothing (a refused call, a channel the SDK does not
// serve, a start of the running engine, a login to the room already joined)
// is not saved and leaves the row it would have replaced.
TEST_F(Recovery, TheStoreHoldsTheRowsOfWhatIsAlive) {
  const std::string login =
      R"({"pszUserID":"u","pszUserName":"n","pszChannelID":"c","nNetType":0})";
  using CallList = std::vector<std::pair<std::string, std::string>>;
  auto play = [](const std::string& stream, int channel, bool rtmp = false) {
    return std::make_pair(std::string("PlayStream"),
                          R"({"pszStreamID":")" + stream + R"(","uiChnIndex":)" +
                              std::to_string(channel) +
                              (rtmp ? R"(,"rtmp":"rtmp://c/s"})" : "}"));
  };
  auto stop = [](const std::string& stream) {
    return std::make_pair(std::string("StopPlayStream"),
                          R"({"pszStreamID":")" + stream + R"("})");
  };
  auto mute = [](int channel) {
    return std::make_pair(std::string("ActivateAudioPlayStream"),
                          R"({"nChannelIdx":)" + std::to_string(channel) + R"(,"bActive":false})");
  };
  struct Case {
    const char* name;
    CallList calls;
    RowList rows;  // between zego_LoginChannel and zego_SetViewMode
  } const kCases[] = {
      {"stop of a playing stream", {play("s1", 0), stop("s1")}, {}},
      {"stop with the channel's activation", {play("s1", 0), mute(0), stop("s1")}, {}},
      {"stop of a play with rtmp keeps the activation",
       {mute(0), play("s1", 0, true), stop("s1")},
       {{"zego_ActivateAudioPlayStream_0", mute(0).second}}},
      {"one stream on two channels, the lower one's activation goes",
       {play("s1", 0), play("s1", 1), mute(0), mute(1), stop("s1")},
       {{"zego_ActivateAudioPlayStream_1", mute(1).second}}},
      {"a channel that plays another stream now",
       {play("s1", 0), play("s2", 0), stop("s1")},
       {{"zego_PlayStream_0", play("s2", 0).second}}},
      {"stop of a stream never played",
       {play("s1", 0), stop("s9")},
       {{"zego_PlayStream_0", play("s1", 0).second}}},
      {"a channel the SDK does not serve", {play("s1", 12), mute(40)}, {}},
      {"a stopped publish",
       {{"StartPublish2", R"({"pszTitle":"t","pszStreamID":"a1","seq":1,"idx":1,"flag":0})"},
        {"StopPublish", R"({"flag":0,"pszMsg":"","idx":1})"}},
       {}},
      {"a refused play leaves the channel's row",
       {play("s1", 3), {"PlayStream", R"({"pszStreamID":5,"uiChnIndex":3})"}},
       {{"zego_PlayStream_3", play("s1", 3).second}}},
      {"the engine started again and the room joined again",
       {play("s1", 0), {"StartEngine", StartEngineParams()}, {"LoginChannel", login}},
       {{"zego_PlayStream_0", play("s1", 0).second}}},
  };
  int mode = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Answer("DestroyEngine", "");
    StartEngine();
    Answer("LoginChannel", login);
    for (const auto& call : c.calls)
      ASSERT_TRUE(Call(call.first, call.second)->WaitForAnswers(1)) << call.first;
    // A later call's row, of this case alone, proves the writer has passed
    // the case's calls.
    const std::string marker = R"({"mode":)" + std::to_string(++mode) + R"(,"uiChnIndex":1})";
    Answer("SetViewMode", marker);
    ASSERT_TRUE(zarn_testing::WaitUntil(
        [&] { return !Rows().empty() && Rows().back().second == marker; }));
    RowList rows = Rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows.front().first, "zego_StartEngine");
    EXPECT_EQ(rows[1], RowList::value_type("zego_LoginChannel", login));
    EXPECT_EQ(rows.back().first, "zego_SetViewMode");
    EXPECT_EQ(RowList(rows.begin() + 2, rows.end() - 1), c.rows);
  }
}

TEST_F(Recovery, WhatIsSavedAndWhatIsNot) {
  StartEngine();
  ASSERT_TRUE(WaitForRows(1));
  Answer("IsStreamAudioMuted", "");
  Answer("GetMaxPlayChannelCount", "");
  Answer("GetMaxPlayChannelCount", "");
  Answer("SetView", R"({"uiChnIndex":1})");
  Answer("SetView", R"({"uiChnIndex":1})");
  Answer("PlayStream", "{");  // refused: not saved
  Answer("SetViewMode", R"({"mode":1,"uiChnIndex":1})");
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return RowsHaveKey("zego_SetViewMode"); }));
  std::vector<std::string> keys;
  for (const auto& row : Rows())
    keys.push_back(row.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"zego_StartEngine", "zego_GetMaxPlayChannelCount",
                                            "zego_SetView", "zego_SetViewMode"}));
  Answer("DestroyEngine", "");
  Answer("SetView", R"({"uiChnIndex":2})");
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return Rows().size() == 1; }));
  EXPECT_EQ(Rows(), (RowList{{"zego_SetView", R"({"uiChnIndex":2})"}}));
}

// Every record that starts the SDK is replayed first, wherever its row
// stands: the room and the streams were made on the started SDK.
TEST_F(Recovery, TheStartOfTheSdkIsReplayedFirst) {
  const std::string login =
      R"({"pszUserID":"u","pszUserName":"U","pszChannelID":"c","nNetType":0})";
  for (const auto& start : SdkStarts()) {
    SCOPED_TRACE(start.first);
    Reload(true);
    script::ClearCalls();
    Recover(RecordText({{"zego_LoginChannel", login},
                        {"zego_PlayStream_0", R"({"pszStreamID":"b1","uiChnIndex":0})"},
                        start,
                        {"zego_EnableMic", R"({"bEnable":true})"}}));
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return impl_->recovery_done(); }));
    std::vector<std::string> replayed;
    for (const auto& name : CallNames())
      if (name == "InitSDK" || name == "LoginChannel" || name == "PlayStream" || name == "EnableMic")
        replayed.push_back(name);
    EXPECT_EQ(replayed, (std::vector<std::string>{"InitSDK", "LoginChannel", "PlayStream",
                                                  "EnableMic"}));
  }
}

TEST_F(Recovery, ReplayRunsTheRecordsInOrderWithTheirDataIntact) {
  const std::string publish =
      R"({"pszTitle":"Tom's \"class\": x","pszStreamID":"a1","seq":0,"idx":0,"flag":0})";
  Recover(RecordText({{"zego_StartEngine", StartEngineParams()},
                      {"zego_SetView", R"({"uiChnIndex":1})"},
                      {"zego_SetViewMode", R"({"mode":1,"uiChnIndex":1})"},
                      {"zego_SetView", R"({"uiChnIndex":2})"},
                      {"", "ignored"},
                      {"zego_StartPublish2_0", publish}}));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return impl_->recovery_done(); }));
  std::vector<std::string> replayed;
  for (const auto& name : CallNames())
    if (name == "SetView" || name == "SetViewMode" || name == "StartPublish2" || name == "InitSDK")
      replayed.push_back(name);
  EXPECT_EQ(replayed,
            (std::vector<std::string>{"InitSDK", "SetViewMode", "SetView", "StartPublish2"}));
  EXPECT_EQ(CallArgs("SetView"), std::vector<std::string>{"[null,2]"});
  EXPECT_EQ(CallArgs("StartPublish2"),
            std::vector<std::string>{R"(["Tom's \"class\": x","a1",0,0,0])"});
  EXPECT_TRUE(HasLog("ExtensionRecoveryProc recovery methodName empty:"));
  EXPECT_EQ(Events().front(), "zego_recovery_start|1");
  EXPECT_EQ(LiveLogEvents(), (std::vector<std::string>{"recovery_start", "recovery_end"}));
  // The records (and their signature) never reach a log line.
  for (const auto& line : LogTexts())
    EXPECT_EQ(line.find(Signature32()), std::string::npos) << line;
  EXPECT_TRUE(HasLog("Zego RecoveryInfos 6 records, " +
                     std::to_string(RecordText({{"zego_StartEngine", StartEngineParams()},
                                                {"zego_SetView", R"({"uiChnIndex":1})"},
                                                {"zego_SetViewMode", R"({"mode":1,"uiChnIndex":1})"},
                                                {"zego_SetView", R"({"uiChnIndex":2})"},
                                                {"", "ignored"},
                                                {"zego_StartPublish2_0", publish}})
                                        .size()) +
                     " bytes"));
}

// The last process died replaying SetView: the new one drops that record,
// here and from the store, replays the rest and removes its own mark. A mark
// whose token is no longer in the store (the host cleared the records since)
// drops nothing.
TEST_F(Recovery, TheRecordWhoseReplayEndedTheProcessIsDropped) {
  struct Case {
    const char* token_in_store;
    bool dropped;
  } const kCases[] = {{"41", true}, {"42", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.token_in_store);
    Reload(true);
    const RowList stored = {{"zego_StartEngine", StartEngineParams()},
                            {"zego_SetViewMode", R"({"mode":1,"uiChnIndex":1})"},
                            {"zego_SetView", R"({"uiChnIndex":1})"},
                            {"zego_SetViewMode_2", R"({"mode":2,"uiChnIndex":2})"},
                            {"zego_#replaying", c.token_in_store}};
    for (const auto& row : stored)
      ASSERT_TRUE(SaveRow("zego_ext", row.first, row.second));
    ASSERT_TRUE(SaveRow("zego_ext_replay", "replaying", "41 zego_SetView"));
    const size_t calls_before = CallArgs("SetView").size();
    Recover(RecordText(stored));
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return impl_->recovery_done(); }));
    EXPECT_EQ(CallArgs("SetView").size() - calls_before, c.dropped ? 0u : 1u);
    EXPECT_EQ(RowsHaveKey("zego_SetView"), !c.dropped);
    EXPECT_FALSE(RowsHaveKey("zego_#replaying"));
    EXPECT_EQ(host_.recovery().store("zego_ext_replay")->rows().size(), 0u);
    EXPECT_TRUE(RowsHaveKey("zego_SetViewMode_2"));
    if (c.dropped) {
      EXPECT_EQ(LiveLogEvents(), (std::vector<std::string>{"recovery_start", "recovery_error:1004",
                                                           "recovery_end"}));
    }
    // The plug-in serves the page again.
    EXPECT_EQ(0u, Answer("GetMaxPlayChannelCount", "{}").rfind("S:", 0));
  }
}

// A page that calls one setter without end keeps one row of it in the store,
// and a recovery from that store restores the last value.
TEST_F(Recovery, RepeatedSettersKeepOneRowPerKeyAndTheLastValueComesBack) {
  StartEngine();
  constexpr int kRepeats = 3000;
  for (int i = 1; i <= kRepeats; ++i) {
    Answer("SetView", R"({"uiChnIndex":)" + std::to_string(i % 7) + "}");
    Answer("SetViewMode", R"({"mode":1,"uiChnIndex":)" + std::to_string(i) + "}");
  }
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    const RowList rows = Rows();
    return !rows.empty() && rows.back().second ==
                                R"({"mode":1,"uiChnIndex":)" + std::to_string(kRepeats) + "}";
  }));
  const RowList rows = Rows();
  std::vector<std::string> keys;
  for (const auto& row : rows)
    keys.push_back(row.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"zego_StartEngine", "zego_SetView", "zego_SetViewMode"}));

  Reload(false);
  const size_t calls_before = CallArgs("SetView").size();
  Recover(RecordText(rows));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return impl_->recovery_done(); }));
  const std::vector<std::string> replayed = CallArgs("SetView");
  ASSERT_EQ(replayed.size(), calls_before + 1);
  EXPECT_EQ(replayed.back(), "[null," + std::to_string(kRepeats % 7) + "]");
}

// Past kMaxRecoveryKeys distinct keys, a call is served but not saved. The
// page's calls make a few hundred keys at most (a numbered key only for a
// channel or device type the SDK serves); a store an earlier version filled
// with a row per stopped stream has more, and a recovery keeps them.
TEST_F(Recovery, KeysPastTheBoundAreNotSaved) {
  Reload(true);
  auto device = [](size_t type) {
    return R"({"deviceType":)" + std::to_string(type) + R"(,"pszDeviceID":"d"})";
  };
  RowList stored = {{"zego_StartEngine", StartEngineParams()},
                    {"zego_SetAudioDevice_1", device(1)}};
  for (size_t i = stored.size(); i < brenlow::kMaxRecoveryKeys; ++i) {
    const std::string stream = "s" + std::to_string(i);
    stored.push_back({"zego_StopPlayStream_" + stream, R"({"pszStreamID":")" + stream + "\"}"});
  }
  for (const auto& row : stored)
    ASSERT_TRUE(SaveRow("zego_ext", row.first, row.second));
  Recover(RecordText(stored));
  // A thousand stops replayed: seconds under a sanitizer on a busy machine.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return impl_->recovery_done(); },
                                      std::chrono::seconds(90)));
  ASSERT_TRUE(WaitForRows(brenlow::kMaxRecoveryKeys));
  Answer("SetView", R"({"uiChnIndex":1})");
  Answer("SetAudioDevice", device(1));  // an old key still is, in its one row
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return !Rows().empty() && Rows().back().first == "zego_SetAudioDevice_1"; }));
  EXPECT_EQ(Rows().size(), brenlow::kMaxRecoveryKeys);
  EXPECT_FALSE(RowsHaveKey("zego_SetView"));
  EXPECT_TRUE(HasLog("zego_ext recovery record of a key past 1024 keys not saved, key=zego_SetView"));
}

// A long session of calls naming channels and device types the SDK does not
// serve (answered false) saves no row for them, so the live state after them
// is still saved.
TEST_F(Recovery, NumbersTheSdkDoesNotServeSaveNoRow) {
  StartEngine();
  // Three numbered keys a round: saved, half the key bound of rounds would
  // pass the bound.
  for (int i = 0; i < static_cast<int>(brenlow::kMaxRecoveryKeys) / 2; ++i) {
    const std::string n = std::to_string(i + ems::kMaxPlayChannels);
    Answer("SetAudioDevice", R"({"deviceType":)" + n + R"(,"pszDeviceID":"d"})");
    Answer("StartPublish2", R"({"pszTitle":"t","pszStreamID":"a","seq":1,"idx":)" + n +
                                R"(,"flag":0})");
    Answer("ActivateAudioPlayStream", R"({"nChannelIdx":)" + n + R"(,"bActive":false})");
    Answer("SetVideoFilterFactory", R"({"idx":-)" + n + "}");
  }
  Answer("PlayStream", R"({"pszStreamID":"b1","uiChnIndex":11})");
  Answer("SetView", R"({"uiChnIndex":11})");
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return RowsHaveKey("zego_SetView"); }));
  std::vector<std::string> keys;
  for (const auto& row : Rows())
    keys.push_back(row.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"zego_StartEngine", "zego_PlayStream_11",
                                            "zego_SetView"}));
}

// Rows up to kMaxRecoveryBytes are saved; one just past it is not (the key's
// earlier row stays), and a row made smaller makes room again.
TEST_F(Recovery, RowsPastTheByteBoundAreNotSaved) {
  StartEngine();
  ASSERT_TRUE(WaitForRows(1));
  auto bytes_of = [](const RowList& rows) {
    size_t bytes = 0;
    for (const auto& row : rows)
      bytes += row.first.size() + row.second.size();
    return bytes;
  };
  const size_t engine_bytes = bytes_of(Rows());
  const std::string view_key = "zego_SetView";
  const std::string head = R"({"uiChnIndex":1,"pad":")";
  const std::string large =
      head + std::string(brenlow::kMaxRecoveryBytes - engine_bytes - view_key.size() -
                             head.size() - 2,
                         'x') +
      "\"}";
  Answer("SetView", large);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return RowsHaveKey(view_key); }));
  EXPECT_EQ(bytes_of(Rows()), brenlow::kMaxRecoveryBytes);
  Answer("SetViewMode", R"({"mode":1,"uiChnIndex":1})");  // one row past the bound
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    return HasLog("zego_ext recovery record past 4194304 bytes of records not saved, "
                  "key=zego_SetViewMode");
  }));
  EXPECT_FALSE(RowsHaveKey("zego_SetViewMode"));
  Answer("SetView", R"({"uiChnIndex":2})");
  Answer("SetViewMode", R"({"mode":1,"uiChnIndex":1})");
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return RowsHaveKey("zego_SetViewMode"); }));
  EXPECT_EQ(Rows(), (RowList{{"zego_StartEngine", StartEngineParams()},
                             {"zego_SetView", R"({"uiChnIndex":2})"},
                             {"zego_SetViewMode", R"({"mode":1,"uiChnIndex":1})"}}));
}

// The calls waiting for the backup writer are bounded in bytes: while the
// writer is inside the store, the page's calls queue up to
// kMaxBackupQueueBytes; one that would pass it is served but not saved (one
// log line), and once the writer has taken the waiting calls, calls are saved
// again. The page's mute questions are never saved, so they take no room.
class RecoveryBackupQueue : public Recovery {
 protected:
  void SetUp() override {
    Recovery::SetUp();
    StartEngine();
    ASSERT_TRUE(WaitForRows(1));
    store_ = host_.recovery().store("zego_ext");
    ASSERT_NE(store_, nullptr);
  }
  void Call(const std::string& method, const std::string& params) {
    answers_.push_back(std::make_shared<zarn_testing::RecordingMethodCallback>());
    impl_->CallMethod(method.c_str(), static_cast<int>(method.size()), params.c_str(),
                      static_cast<int>(params.size()), answers_.back().get());
  }
  // Parameters of |method| that, with its name, take |bytes| of the queue.
  static std::string Padded(const std::string& method, const std::string& head, size_t bytes) {
    return head + std::string(bytes - method.size() - head.size() - 2, 'x') + "\"}";
  }
  // Runs |calls| as the page's calls made while the writer saves the next
  // row, and has the writer save one.
  void WhileTheWriterIsInside(std::function<void()> calls) {
    store_->RunInsideNextReplace(std::move(calls));
    Answer("SetView", R"({"uiChnIndex":1})");
  }
  bool RowIs(const std::string& key, const std::string& data) {
    for (const auto& row : Rows())
      if (row.first == key)
        return row.second == data;
    return false;
  }
  const std::string kPassedLine =
      "zego_ext calls waiting to be saved passed 16777216 bytes: calls are not "
      "saved until the writer catches up";
  zarn_testing::FakeRecoveryStore* store_ = nullptr;
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> answers_;
};

TEST_F(RecoveryBackupQueue, CallsWaitingPastTheByteBoundAreServedButNotSaved) {
  const size_t bound = brenlow::ExtensionImpl::kMaxBackupQueueBytes;
  const std::string head = R"({"uiChnIndex":2,"pad":")";
  std::string last_filler;
  // Rows of one key up to 8 bytes short of the bound, then a call that does
  // not fit.
  WhileTheWriterIsInside([&] {
    const size_t piece = 1 << 20;
    size_t queued = 0;
    for (; queued + 2 * piece <= bound; queued += piece)
      Call("SetView", Padded("SetView", head, piece));
    last_filler = Padded("SetView", head, bound - 8 - queued);
    Call("SetView", last_filler);
    Call("EnableMic", R"({"bEnable":false})");
  });
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return HasLog(kPassedLine); },
                                      std::chrono::seconds(60)));  // 16 MiB of calls, sanitizer build
  ASSERT_FALSE(answers_.empty());
  EXPECT_EQ(answers_.back()->First().text, "{\n\t\"ret\" : true\n}\n");
  // The last of the waiting calls saved: the writer has taken them all, and
  // the next call is saved.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return RowIs("zego_SetView", last_filler); },
                                      std::chrono::seconds(60)));
  EXPECT_FALSE(RowsHaveKey("zego_EnableMic"));
  Answer("EnableMic", R"({"bEnable":true})");
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return RowsHaveKey("zego_EnableMic"); }));
  EXPECT_TRUE(RowIs("zego_EnableMic", R"({"bEnable":true})"));
}

TEST_F(RecoveryBackupQueue, MuteQuestionsTakeNoRoomFromTheCallsThatAreSaved) {
  const std::string head = R"({"pszStreamID":"s","pad":")";
  WhileTheWriterIsInside([&] {
    const size_t piece = 1 << 20;
    for (size_t queued = 0; queued <= brenlow::ExtensionImpl::kMaxBackupQueueBytes;
         queued += 2 * piece) {
      Call("IsStreamAudioMuted", Padded("IsStreamAudioMuted", head, piece));
      Call("IsStreamVideoMuted", Padded("IsStreamVideoMuted", head, piece));
    }
    Call("EnableMic", R"({"bEnable":false})");
  });
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return RowsHaveKey("zego_EnableMic"); },
                                      std::chrono::seconds(60)));
  EXPECT_TRUE(RowIs("zego_EnableMic", R"({"bEnable":false})"));
  EXPECT_FALSE(HasLog(kPassedLine));
}

TEST(RecoveryWithoutEngine, RecordsBeforeInitializeReportNoEngine) {
  zarn_testing::TempFolder folder;
  BrenlowHost host;
  brenlow::ExtensionImpl impl(std::chrono::milliseconds(50));
  const std::string text = RecordText({{"zego_SetView", "{}"}});
  char* buffer = new char[text.size() + 1];
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  impl.InitCrashRecovery(true, buffer, static_cast<int>(text.size()));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !impl.recovering() && !impl.hold_window(); }));
  EXPECT_FALSE(impl.recovery_done());
}

TEST_F(Recovery, FirstHeartbeatReportsOnceAndEveryOneIsAnswered) {
  struct Pong : zarn::extension::IExtensionHeartBeatCallback {
    void OnHeartBeat() override { ++count; }
    int count = 0;
  } pong;
  EXPECT_EQ(impl_->HeartBeat(nullptr), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(impl_->HeartBeat(&pong), 0);
  EXPECT_EQ(pong.count, 3);
  ASSERT_EQ(LiveLogEvents(), std::vector<std::string>{"recovery_heart"});
  const std::string json = host_.reports().reports()[0].json;
  EXPECT_EQ(json.find('\n'), std::string::npos);
  Json::Value record;
  ASSERT_TRUE(platform::base::ParseJson(json, &record));
  EXPECT_EQ(record.getMemberNames(),
            (std::vector<std::string>{"bl", "bt", "ft", "guid", "lc", "lid", "log_ver", "pid", "st",
                                      "stime", "tid", "uid"}));
  EXPECT_EQ(record["guid"].asString(), zarn_testing::FakeApiDelegate::kDeviceId);
  EXPECT_EQ(record["bl"].asString(), "1");
  EXPECT_EQ(record["ft"].asString(), "100");
  EXPECT_EQ(record["st"].asString(), "6");
  EXPECT_EQ(record["lc"]["live_sdk_type"].asString(), "zego");
  EXPECT_TRUE(record["lc"]["live_status"].asBool());
  EXPECT_EQ(record["lc"]["time_stamp"].asString().size(), 19u);
}

// The last process died starting the SDK in its replay (the engine's start
// or the page's InitSDK): nothing can be replayed on an SDK that is not
// started, so the plug-in starts clean (the store emptied, nothing
// replayed), tells the page, and serves it.
TEST_F(Recovery, ADeathStartingTheSdkStartsCleanAndTellsThePage) {
  for (const auto& start : SdkStarts()) {
    SCOPED_TRACE(start.first);
    const size_t reports_before = LiveLogEvents().size();
    Reload(true);
    const RowList stored = {start,
                            {"zego_LoginChannel", R"({"pszUserID":"u","pszUserName":"U",)"
                                                  R"("pszChannelID":"c","nNetType":0})"},
                            {"zego_SetView", R"({"uiChnIndex":1})"},
                            {"zego_#replaying", "41"}};
    for (const auto& row : stored)
      ASSERT_TRUE(SaveRow("zego_ext", row.first, row.second));
    ASSERT_TRUE(SaveRow("zego_ext_replay", "replaying",
                     "41 " + start.first));
    script::ClearCalls();
    Recover(RecordText(stored));
    auto held = Call("GetMaxPlayChannelCount", "{}");
    ASSERT_TRUE(held->WaitForAnswers(1));
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !impl_->recovering(); }));
    for (const auto& name : CallNames())
      EXPECT_TRUE(name != "InitSDK" && name != "LoginChannel" && name != "SetView") << name;
    for (const auto& row : stored)
      EXPECT_FALSE(RowsHaveKey(row.first)) << row.first;
    EXPECT_EQ(host_.recovery().store("zego_ext_replay")->rows().size(), 0u);
    const std::string told = "zego_recovery_error|" +
                             std::to_string(brenlow::ExtensionImpl::kStartEndedProcess);
    const auto events = Events();
    EXPECT_NE(std::find(events.begin(), events.end(), told), events.end());
    const std::vector<std::string> reported = LiveLogEvents();
    EXPECT_EQ(std::vector<std::string>(reported.begin() + reports_before, reported.end()),
              (std::vector<std::string>{
                  "recovery_start",
                  "recovery_error:" + std::to_string(brenlow::ExtensionImpl::kStartEndedProcess),
                  "recovery_end"}));
    // The page starts again.
    EXPECT_EQ(Answer("StartEngine", StartEngineParams()), "S:");
  }
}

// A process killed at any step of a clean start leaves a store whose next
// recovery replays nothing: the records go before the mark that names the
// start that ended a process, so no state of the two stores has the records
// without that mark.
TEST_F(Recovery, ACleanStartKilledAtAnyStepReplaysNothingNext) {
  const RowList stored = {{"zego_StartEngine", StartEngineParams()},
                          {"zego_LoginChannel", R"({"pszUserID":"u","pszUserName":"U",)"
                                                R"("pszChannelID":"c","nNetType":0})"},
                          {"zego_#replaying", "41"}};
  for (const auto& row : stored)
    ASSERT_TRUE(SaveRow("zego_ext", row.first, row.second));
  ASSERT_TRUE(
      SaveRow("zego_ext_replay", "replaying", "41 zego_StartEngine"));
  // What each step leaves behind, taken just before the step.
  std::mutex mutex;
  std::vector<std::pair<RowList, RowList>> kills;  // records, marks
  auto snapshot = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    kills.emplace_back(host_.recovery().store("zego_ext")->rows(),
                       host_.recovery().store("zego_ext_replay")->rows());
  };
  host_.recovery().store("zego_ext")->RunBeforeEachChange(snapshot);
  host_.recovery().store("zego_ext_replay")->RunBeforeEachChange(snapshot);
  Recover(RecordText(stored));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !impl_->recovering(); }));
  host_.recovery().store("zego_ext")->RunBeforeEachChange(nullptr);
  host_.recovery().store("zego_ext_replay")->RunBeforeEachChange(nullptr);
  snapshot();  // the clean start's end
  std::vector<std::pair<RowList, RowList>> states;
  {
    std::lock_guard<std::mutex> lock(mutex);
    states = kills;
  }
  ASSERT_GE(states.size(), 3u);
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE("killed before step " + std::to_string(i));
    // A new process over what the kill left: the host recovers it when its
    // store holds records.
    impl_->Uninitialize();
    impl_ = std::make_unique<brenlow::ExtensionImpl>();
    for (const char* name : {"zego_ext", "zego_ext_replay"}) {
      host_.recovery().store(name)->Clear();
      for (const auto& row : name == std::string("zego_ext") ? states[i].first : states[i].second)
        ASSERT_TRUE(SaveRow(name, row.first, row.second));
    }
    ASSERT_EQ(Initialize(), 0);
    script::ClearCalls();
    if (!states[i].first.empty()) {
      Recover(RecordText(states[i].first));
      ASSERT_TRUE(Call("GetMaxPlayChannelCount", "{}")->WaitForAnswers(1));
      ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !impl_->recovering(); }));
    }
    for (const auto& name : CallNames())
      EXPECT_TRUE(name != "InitSDK" && name != "LoginChannel") << name;
    EXPECT_FALSE(RowsHaveKey("zego_StartEngine"));
    EXPECT_EQ(Answer("StartEngine", StartEngineParams()), "S:");
    Answer("DestroyEngine", "");
  }
}

// A row the store refuses (its data holds the record's closing tag) leaves
// the key's earlier row as it was: the writer replaces a row in one step.
TEST_F(Recovery, ARowTheStoreRefusesKeepsTheEarlierOne) {
  const std::string sound = R"({"uiChnIndex":1})";
  EXPECT_EQ(Answer("SetView", sound).substr(0, 2), "S:");
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return RowsHaveKey("zego_SetView"); }));
  EXPECT_EQ(Answer("SetView", R"({"uiChnIndex":1,"x":"</extensiion_recovery>"})").substr(0, 2),
            "S:");
  // A later call's row proves the writer has passed the refused one.
  Answer("SetViewMode", R"({"mode":1,"uiChnIndex":1})");
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return RowsHaveKey("zego_SetViewMode"); }));
  RowList views;
  for (const auto& row : Rows())
    if (row.first == "zego_SetView")
      views.push_back(row);
  EXPECT_EQ(views, (RowList{{"zego_SetView", sound}}));
}

}  // namespace
}  // namespace brenlow_testing
