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
      {"vmExt_CreateLivePlayer_500", kPlayer},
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

// Every kind of object comes back under the ids its creation's key recorded,
// the camera of a screen with camera too, whatever order the store holds.
TEST_F(RecoveryReplayTest, EveryKindComesBackUnderItsRecordedIds) {
  const std::string pos = R"("pos": {"x": 0, "y": 0, "width": 4, "height": 4})";
  ASSERT_TRUE(
      Recover({{"vmExt_CreateRtcPlayer_209", R"({"renderid": "ra", )" + pos + "}"},
               {"vmExt_CreateLiveCapture_301_305",
                R"({"source": "screenWithCamera", "renderid": "lc1"})"},
               {"vmExt_CreateRtcCapture_207", R"({"classType": 1, "source": "camera", "renderid": "rc"})"},
               {"vmExt_CreateRtcPlayer_204", R"({"renderid": "rb", )" + pos + "}"},
               {"vmExt_SetCaptureStreamId_207", R"({"classType": 1, "id": 207, "streamid": "s207"})"},
               {"vmExt_CreateLivePlayer_203", kPlayer}})
          .success);
  EXPECT_EQ(Reports("recovery_end"), 1);
  EXPECT_EQ(Reports("recovery_error"), 0);
  const std::string known = "{\n\t\"ret\" : 0\n}\n";
  EXPECT_EQ(Call("GetPlayerRealTimeVolumeLevel", R"({"id": 204})").text, known);
  EXPECT_EQ(Call("GetPlayerRealTimeVolumeLevel", R"({"id": 209})").text, known);
  EXPECT_NE(Call("GetPlayerRealTimeVolumeLevel", R"({"id": 205})").text, known);
  EXPECT_TRUE(Call("GetLiveCaptureRecordPath", R"({"id": 301})").success);
  EXPECT_TRUE(Call("GetLiveCaptureRecordPath", R"({"id": 305})").success);
  EXPECT_FALSE(Call("GetLiveCaptureRecordPath", R"({"id": 302})").success);
  EXPECT_EQ(Call("SetLivePlayerUrl", R"({"id": 203, "url": "rtmp://h/a", "lineid": 0})").code, 0);
  // 2 is "capture not found".
  EXPECT_NE(Call("IsPreviewMute", R"({"classType": 1, "id": 207})").code, 2);
  EXPECT_EQ(Call("IsPreviewMute", R"({"classType": 1, "id": 208})").code, 2);
  EXPECT_EQ(SdkCalls("SetStreamId").size(), 1u);
  // A page's new object takes an id above every restored one.
  EXPECT_EQ(CreatedId(Call("CreateLivePlayer",
                           R"({"x": 0, "y": 0, "width": 2, "height": 2, "renderid": "p2"})")),
            306);
}

TEST_F(RecoveryReplayTest, Failures) {
  struct Case {
    const char* name;
    Records records;
    int code;            // of the recovery_error report, 0 for none
    bool url_replayed;   // whether the player's URL reached the SDK
  } const kCases[] = {
      {"no creation", {{"vmExt_SetExtraConfId", R"({"confId": "a"})"}}, 4, false},
      {"a creation alone is an object alive", {{"vmExt_CreateLivePlayer_500", kPlayer}}, 0, false},
      // A creation the engine refuses now: the records of its id would reach
      // no object.
      {"a creation that cannot be made again",
       {{"vmExt_CreateLivePlayer_500", R"({"renderid": 5})"},
        {"vmExt_SetLivePlayerUrl_500", R"({"id": 500, "url": "rtmp://h/a", "lineid": 0})"}},
       0,
       false},
      {"records of an older store's marks are skipped",
       {{"vmExt_EXTENSION_SDK_CHANGE_", "{}"},
        {"vmExt_CreateLivePlayer_500", kPlayer},
        {"vmExt_SetLivePlayerUrl_500", R"({"id": 500, "url": "rtmp://h/a", "lineid": 0})"}},
       0,
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    host_ = std::make_unique<zarn_testing::FakeExtensionHost>();
    script::Reset();
    script::SetFrameMode(script::FrameMode::kStepped);
    Start();
    ASSERT_TRUE(Recover(c.records).success);
    int code = 0;
    EXPECT_EQ(Reports("recovery_error", &code), c.code ? 1 : 0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(SdkCalls("SetUrl").size(), c.url_replayed ? 1u : 0u);
    EXPECT_EQ(LogLines("start EXTENSION_SDK_CHANGE_"), 0);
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
