// A record whose replay ends the child: the SDK stand-in is scripted to die
// in one replayed call, the child replaying it dies, and the next child drops
// that record (and only it), replays the rest and serves the page, instead
// of every child dying until the browser gives up on the plug-in.
#include <signal.h>

#include <fstream>

#include "plugins/lumeth/recovery_records.h"
#include "plugins/lumeth/tests/lumeth_child_recovery_fixture.h"

namespace lumeth_child_test {

TEST_F(LumethChildRecoveryTest, ARecordWhoseReplayEndsTheChildIsDroppedAndThePluginComesBack) {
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
  call("StartEngine", R"({"appId": "a"})");
  ASSERT_EQ(call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "rc1"})")
                ["id"].asInt(),
            101);
  call("SetCaptureStreamId", R"({"classType": 1, "id": 101, "streamid": "poison"})");
  call("StartPreview", R"({"classType": 1, "id": 101})");
  call("StartPush", R"({"classType": 1, "id": 101})");
  call("SetStatisticsInterval", R"({"interval": 2500})");
  const std::string store = f.data.Path("zarnclient/tarvolesk/extension_vorla_media.db");
  auto stored = [&](const std::string& key) {
    for (const auto& row : StoredRecords(store)) {
      if (row.first == key)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return stored("vmExt_SetStatisticsInterval"); }));

  // From now on the SDK of every new child dies setting a stream id.
  std::ofstream(script_, std::ios::trunc)
      << R"({"frameMode": "realtime", "raiseOn": {"SetStreamId": 9}})";
  const pid_t first = f.ChildOf("live");
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  // The second child dies replaying the stream id; the third drops it.
  ASSERT_TRUE(WaitUntil([&] { return Contains(SdkLinesOfChild(2), "SetStreamId poison"); }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return Contains(SdkLinesOfChild(3), "SetStatisticsInterval 2.5"); },
                        30s))
      << ReadAll(sdk_log_);
  const std::vector<std::string> third = SdkLinesOfChild(3);
  EXPECT_FALSE(Contains(third, "SetStreamId"));
  EXPECT_TRUE(Contains(third, "StartPush"));
  EXPECT_TRUE(WaitUntil([&] { return !stored("vmExt_SetCaptureStreamId_101"); }));
  EXPECT_TRUE(stored("vmExt_StartPush_101"));
  EXPECT_TRUE(SinkGets("recovery_end", 1));
  bool reported = false;
  for (const auto& record : sink_.Records()) {
    const Json::Value content = ParseJson(record.content);
    reported |= content["lc"]["event_name"].asString() == "recovery_error" &&
                content["lc"]["event_content"]["code"] == lumeth::kReplayEndedProcess;
  }
  EXPECT_TRUE(reported);
  // The plug-in serves the page, and the capturer answers under its id.
  for (const char* method : {"GetSDKVersion", "StartPreview"}) {
    f.Call(++request, "live", method, R"({"classType": 1, "id": 101})", one);
    const auto answers = one->AnswersFor(request, 1);
    ASSERT_EQ(answers.size(), 1u) << method;
    EXPECT_EQ(answers[0].code, 0) << method << ": " << answers[0].text;
  }
  EXPECT_EQ(f.exit_count, 0);
}

}  // namespace lumeth_child_test
