// The replay of the records a crashed process left in the store of "live",
// through the real libLumeth.so: InitCrashRecovery with the stored text, then
// the SDK's call log, the engine's log, the page answers and the "live_log"
// reports.
#include <string>
#include <utility>
#include <vector>

#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "platform/base/json.h"

namespace {

namespace script = platform::media_sdk::script;
using Records = std::vector<std::pair<std::string, std::string>>;

constexpr char kMarker[] = "vmExt_EXTENSION_SDK_CHANGE_";
const std::string kPlayer = R"({"x": 0, "y": 0, "width": 320, "height": 240, "renderid": "p1"})";

class RecoveryReplayTest : public LumethPluginFixture {
 protected:
  void SetUp() override {
    LumethPluginFixture::SetUp();
    script::SetFrameMode(script::FrameMode::kStepped);
    Start();
  }

  // Stores |records| as the crashed process left them, starts the recovery
  // and returns the answer of a page call made at once, which is held until
  // the replay has ended.
  zarn_testing::RecordedAnswer Recover(const Records& records) {
    for (const auto& record : records) {
      host_->recovery().store("live")->Save(record.first.c_str(),
                                            static_cast<int>(record.first.size()),
                                            record.second.c_str(),
                                            static_cast<int>(record.second.size()));
    }
    host_->recovery().StartRecovery("live");
    return Call("GetLiveSdkVersion", "{}");
  }

  // The "live_log" reports named |name|; |code| gets the last one's code.
  int Reports(const std::string& name, int* code = nullptr) {
    int count = 0;
    for (const auto& report : host_->reports().reports()) {
      Json::Value record;
      if (report.logstore != "live_log" || !platform::base::ParseJson(report.json, &record))
        continue;
      if (record["lc"]["event_name"] == name) {
        ++count;
        if (code)
          *code = record["lc"]["event_content"]["code"].asInt();
      }
    }
    return count;
  }

  int LogLines(const std::string& text) {
    int count = 0;
    for (const std::string& line : LogTexts())
      count += line.find(text) != std::string::npos;
    return count;
  }

  std::vector<std::string> SdkCalls(const std::string& operation) {
    std::vector<std::string> found;
    for (const script::Call& call : script::Calls()) {
      if (call.operation == operation)
        found.push_back(call.arguments);
    }
    return found;
  }

  int CreatedId(const zarn_testing::RecordedAnswer& answer) {
    Json::Value value;
    platform::base::ParseJson(answer.text, &value);
    return value["id"].isInt() ? value["id"].asInt() : -1;
  }
};

// A player of the crashed process under id 500, playing a URL whose text
// holds apostrophes, double quotes and colons.
const std::string kUrl = "rtmp://127.0.0.1/live/it's\\\"q\\\":1";
Records PlayerRecords() {
  return {
      {"vmExt_CreateLivePlayer_p1", kPlayer},
      {"vmExt_SetLivePlayerRenderId_500", R"({"id": 500, "renderid": "p1"})"},
      {"vmExt_SetLivePlayerUrl_500", R"({"id": 500, "url": ")" + kUrl + R"(", "lineid": 0})"},
  };
}

TEST_F(RecoveryReplayTest, APlayerComesBackUnderItsIdWithItsDataByteForByte) {
  Records records = PlayerRecords();
  records.emplace_back("vmExt_SetExtraConfId", R"({"confId": "rtmp://h/app?key=secret"})");
  ASSERT_TRUE(Recover(records).success);
  // The recorded parameters are logged without their stream keys.
  EXPECT_GT(LogLines("ExtensionRecoveryProc realBackupInfo: "), 0);
  EXPECT_EQ(LogLines("secret"), 0);
  EXPECT_EQ(Reports("recovery_end"), 1);
  EXPECT_EQ(Reports("recovery_error"), 0);
  // The old id answers again.
  // Code 0 for a known player, 2 for an unknown id.
  EXPECT_EQ(Call("SetLivePlayerUrl", R"({"id": 500, "url": "rtmp://h/a", "lineid": 0})").code, 0);
  const std::vector<std::string> urls = SdkCalls("SetUrl");
  ASSERT_GE(urls.size(), 2u);
  EXPECT_NE(urls[0].find("rtmp://127.0.0.1/live/it's\"q\":1"), std::string::npos) << urls[0];
  // A page's new object takes an id above every restored one.
  EXPECT_EQ(CreatedId(Call("CreateLivePlayer",
                           R"({"x": 0, "y": 0, "width": 2, "height": 2, "renderid": "p2"})")),
            501);
  // A second recovery after a successful one does nothing.
  host_->recovery().StartRecovery("live");
  EXPECT_TRUE(Call("GetLiveSdkVersion", "{}").success);
  EXPECT_EQ(Reports("recovery_start"), 1);
  EXPECT_EQ(LogLines("[LivePlayerManager::CreatePlayer] params:"), 2);
}

TEST_F(RecoveryReplayTest, OnlyWhatFollowsTheLastMarkerIsReplayed) {
  Records records = {{"vmExt_SetExtraConfId", R"({"confId": "before"})"}, {kMarker, "{}"}};
  for (const auto& record : PlayerRecords())
    records.push_back(record);
  ASSERT_TRUE(Recover(records).success);
  EXPECT_EQ(Reports("recovery_end"), 1);
  EXPECT_EQ(LogLines("start SetExtraConfId"), 0);
  EXPECT_EQ(LogLines("start SetLivePlayerUrl"), 1);
}

TEST_F(RecoveryReplayTest, LiveCreationsAfterTheLastMarkerRunOnce) {
  Records records = {{kMarker, "{}"}};
  for (const auto& record : PlayerRecords())
    records.push_back(record);
  ASSERT_TRUE(Recover(records).success);
  EXPECT_EQ(Reports("recovery_end"), 1);
  EXPECT_EQ(LogLines("[LivePlayerManager::CreatePlayer] params:"), 1);
  EXPECT_EQ(LogLines("start SetLivePlayerUrl"), 1);
  // Code 0 for a known player, 2 for an unknown id.
  EXPECT_EQ(Call("SetLivePlayerUrl", R"({"id": 500, "url": "rtmp://h/a", "lineid": 0})").code, 0);
}

// A live segment that holds a capturer's and a player's records (a destroy
// whose marker landed after the live objects): each comes back under its own
// id, not the capturer under the player's.
TEST_F(RecoveryReplayTest, LiveSegmentObjectsComeBackUnderTheirOwnIds) {
  ASSERT_TRUE(
      Recover({{"vmExt_CaptureDestroy_101", R"({"classType": 1, "id": 101})"},
               {"vmExt_CreateLiveCapture_lc1", R"({"source": "camera", "renderid": "lc1"})"},
               {"vmExt_SetLiveCaptureRenderId_102", R"({"id": 102, "renderid": "lc1"})"},
               {"vmExt_CreateLivePlayer_lp1", kPlayer},
               {"vmExt_SetLivePlayerUrl_103", R"({"id": 103, "url": "rtmp://h/a", "lineid": 0})"},
               {"vmExt_SetLivePlayerRenderId_103", R"({"id": 103, "renderid": "p1"})"},
               {kMarker, "{}"}})
          .success);
  EXPECT_TRUE(Call("GetLiveCaptureRecordPath", R"({"id": 102})").success);
  EXPECT_FALSE(Call("GetLiveCaptureRecordPath", R"({"id": 103})").success);
  EXPECT_EQ(Call("SetLivePlayerUrl", R"({"id": 103, "url": "rtmp://h/a", "lineid": 0})").code, 0);
}

// The RTC players come back under the ids their SetPlayRenderID records
// name, sorted, in the order of their creation records.
TEST_F(RecoveryReplayTest, RtcPlayersComeBackUnderTheRecordedIds) {
  const std::string a = R"({"renderid": "ra", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})";
  const std::string b = R"({"renderid": "rb", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})";
  ASSERT_TRUE(Recover({{"vmExt_CreateRtcPlayer_ra", a},
                       {"vmExt_SetPlayRenderID_9", R"({"id": 9, "renderid": "ra"})"},
                       {"vmExt_CreateRtcPlayer_rb", b},
                       {"vmExt_SetPlayRenderID_4", R"({"id": 4, "renderid": "rb"})"}})
                  .success);
  EXPECT_EQ(Reports("recovery_end"), 1);
  const std::string known = "{\n\t\"ret\" : 0\n}\n";
  EXPECT_EQ(Call("GetPlayerRealTimeVolumeLevel", R"({"id": 4})").text, known);
  EXPECT_EQ(Call("GetPlayerRealTimeVolumeLevel", R"({"id": 9})").text, known);
  EXPECT_NE(Call("GetPlayerRealTimeVolumeLevel", R"({"id": 5})").text, known);
  // In record order: the first creation took the smaller id.
  std::vector<std::string> created;
  for (const std::string& line : LogTexts()) {
    if (line.find("[RtcPlayerWrap::CreateRtcPlayer] params:") != std::string::npos)
      created.push_back(line);
  }
  ASSERT_EQ(created.size(), 2u);
  EXPECT_NE(created[0].find("\"ra\""), std::string::npos);
}

TEST_F(RecoveryReplayTest, Failures) {
  struct Case {
    const char* name;
    Records records;
    int code;
  } const kCases[] = {
      {"a creation alone", {{"vmExt_CreateLivePlayer_p1", kPlayer}}, 4},
      {"an action alone", {{"vmExt_SetExtraConfId", R"({"confId": "a"})"}}, 4},
      {"a live segment without live actions",
       {{"vmExt_JsNotify", R"({"text": "CreateLivePlayer"})"},
        {kMarker, "{}"},
        {"vmExt_CreateLivePlayer_p1", kPlayer},
        {"vmExt_SetExtraConfId", R"({"confId": "a"})"}},
       2},
      {"a live segment without a live id",
       {{"vmExt_CreateLivePlayer_p0", kPlayer},
        {kMarker, "{}"},
        {"vmExt_CreateLivePlayer_p1", kPlayer},
        {"vmExt_SetExtraConfId", R"({"confId": "a"})"}},
       3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    host_ = std::make_unique<zarn_testing::FakeExtensionHost>();
    Start();
    ASSERT_TRUE(Recover(c.records).success);
    int code = 0;
    EXPECT_EQ(Reports("recovery_error", &code), 1);
    EXPECT_EQ(code, c.code);
    ASSERT_EQ(host_->Uninitialize(), 0);
    ASSERT_EQ(host_->Unload(), 0);
  }
}

TEST_F(RecoveryReplayTest, CallsHeldDuringTheReplayAreAnsweredAfterItInOrder) {
  for (const auto& record : PlayerRecords()) {
    host_->recovery().store("live")->Save(record.first.c_str(),
                                          static_cast<int>(record.first.size()),
                                          record.second.c_str(),
                                          static_cast<int>(record.second.size()));
  }
  host_->recovery().StartRecovery("live");
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> calls;
  for (int i = 0; i < 5; ++i)
    calls.push_back(host_->CallMethod("GetLiveSdkVersion", "{}"));
  for (const auto& call : calls)
    EXPECT_TRUE(call->First().success);
  // Each ran once, after the replay, in the order of arrival.
  std::vector<size_t> places;
  const std::vector<std::string> lines = LogTexts();
  size_t replay_end = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("ExtensionRecoveryProc recovery end") != std::string::npos)
      replay_end = i;
    if (lines[i].find("start GetLiveSdkVersion") != std::string::npos)
      places.push_back(i);
  }
  ASSERT_EQ(places.size(), 5u);
  EXPECT_GT(replay_end, 0u);
  EXPECT_GT(places[0], replay_end);
  for (size_t i = 1; i < places.size(); ++i)
    EXPECT_LT(places[i - 1], places[i]);
}

}  // namespace
