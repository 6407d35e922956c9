// A page that calls with 30,000 distinct ids, then a kill: the store keeps no
// record of a refused call and at most its bound of the others, so the
// replay ends within seconds and a call held meanwhile is answered. Each
// such call once left a record, and the replay of 30,005 records held the
// page's calls 47 s. And records without an object, however large, leave the
// objects' records their room.
#include <signal.h>

#include <fstream>
#include <set>
#include <string>

#include "plugins/lumeth/held_calls.h"
#include "plugins/lumeth/recovery_ledger.h"
#include "plugins/lumeth/tests/lumeth_child_recovery_fixture.h"

namespace lumeth_child_test {
namespace {

TEST_F(LumethChildRecoveryTest, ThirtyThousandDistinctIdsThenAKillReplayWithinTheBound) {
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
  const int player =
      call("CreateLivePlayer", R"({"x": 0, "y": 0, "width": 32, "height": 24, "renderid": "lp1"})")
          ["id"]
              .asInt();
  ASSERT_GT(player, 0);
  const std::string on_player = "{\"id\": " + std::to_string(player);
  // A third refused (no such player), a third accepted by a method that does
  // not read the id, each under an id of its own, and a third accepted under
  // a renderid of its own.
  constexpr int kCalls = 30000;
  for (int i = 0; i < kCalls; ++i) {
    const std::string n = std::to_string(1000 + i);
    if (i % 3 == 0)
      f.Call(++request, "live", "SetLivePlayerVolume", "{\"id\": " + n + ", \"percent\": 5}", one);
    else if (i % 3 == 1)
      f.Call(++request, "live", "SetUserId", "{\"id\": \"u" + n + "\", \"userId\": \"u\"}", one);
    else
      f.Call(++request, "live", "SetUserId", "{\"renderid\": \"r" + n + "\", \"userId\": \"u\"}",
             one);
  }
  ASSERT_EQ(one->AnswersFor(request, 1, 300000).size(), 1u);
  // The player's URL, sent last, is stored once the writer has passed every
  // call before it.
  call("SetLivePlayerUrl", on_player + R"(, "url": "rtmp://127.0.0.1/live/last", "lineid": 0})");
  const std::string store = f.data.Path("zarnclient/tarvolesk/extension_vorla_media.db");
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& row : StoredRecords(store)) {
          if (row.first == "vmExt_SetLivePlayerUrl_" + std::to_string(player))
            return true;
        }
        return false;
      },
      // Under a sanitizer on a loaded machine the writer trails the calls
      // by minutes.
      std::chrono::seconds(300)));
  // No refused call, one record for the ids that name no object, and no
  // more renderid records than their share: the player's records still fit.
  const auto rows = StoredRecords(store);
  EXPECT_LE(rows.size(), lumeth::kMaxStoredRecords);
  size_t by_renderid = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(row.first.find("SetLivePlayerVolume"), std::string::npos) << row.first;
    EXPECT_EQ(row.first.find("SetUserId_u"), std::string::npos) << row.first;
    by_renderid += row.first.find("SetUserId_r") != std::string::npos;
  }
  EXPECT_LE(by_renderid, lumeth::kMaxUnownedRecords);

  // The replay of the player's URL takes seconds in the next child, so the
  // calls below arrive while it runs.
  std::ofstream(script_, std::ios::trunc)
      << R"({"frameMode": "realtime", "slowCalls": {"SetUrl": 8000}})";
  const pid_t first = f.ChildOf("live");
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  pid_t child = 0;
  ASSERT_TRUE(WaitUntil([&] {
    child = f.ChildOf("live");
    return child != 0 && child != first;
  }));
  ASSERT_TRUE(WaitUntil([&] { return Contains(SdkLinesOfChild(2), " SetUrl "); }, 90s));
  // Held while the replay runs, answered once it ended: within seconds, not
  // the tens of seconds 30,000 records took. One call past the bound of held
  // calls is answered at once as not done.
  const int held = request + 1;
  for (size_t i = 0; i < lumeth::kMaxHeldCalls; ++i)
    f.Call(++request, "live", "GetSDKVersion", "{}", one);
  const int past = ++request;
  f.Call(past, "live", "GetSDKVersion", "{}", one);
  const auto past_answer = one->AnswersFor(past, 1, 20000);
  ASSERT_EQ(past_answer.size(), 1u);
  EXPECT_EQ(past_answer[0].code, 3);
  const auto held_answer = one->AnswersFor(held, 1, 20000);
  ASSERT_EQ(held_answer.size(), 1u);
  EXPECT_EQ(held_answer[0].code, 0);
  EXPECT_EQ(one->AnswersFor(past - 1, 1, 20000).size(), 1u);
  EXPECT_TRUE(SinkGets("recovery_end"));
  // The player is back under its id with its URL.
  EXPECT_TRUE(WaitUntil(
      [&] { return Contains(SdkLinesOfChild(2), "SetUrl rtmp://127.0.0.1/live/last"); }));
  f.Call(++request, "live", "SetLivePlayerVolume", on_player + R"(, "percent": 7})", one);
  const auto answer = one->AnswersFor(request, 1);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].code, 0) << answer[0].text;
}

}  // namespace
}  // namespace lumeth_child_test

namespace lumeth_child_test {
namespace {

// Records without an object have their own share in bytes as in records:
// 495 calls of 4.2 KB under distinct renderids once filled the whole store,
// the lesson capturer's stream, preview and push that followed were not
// kept, and after a kill the capturer came back without its push.
TEST_F(LumethChildRecoveryTest, LargeRecordsWithoutAnObjectLeaveTheLessonCapturersPush) {
  ExtensionChildFixture f(Options());
  ASSERT_TRUE(f.installed);
  auto& one = f.harness.browser1;
  LoadIntoFirstBrowser(f);
  if (HasFatalFailure())
    return;
  Page call(f);
  int& request = call.request();
  call("StartEngine", R"({"appId": "a"})");
  const int lesson =
      call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "rc1"})")["id"]
          .asInt();
  ASSERT_GT(lesson, 0);
  const std::string user(4200, 'u');
  auto set_user = [&](int renderid, const std::string& mark) {
    f.Call(++request, "live", "SetUserId",
           "{\"renderid\": \"r" + std::to_string(renderid) + "\", \"userId\": \"" + mark + user +
               "\"}",
           one);
  };
  for (int i = 0; i < 495; ++i)
    set_user(i, "");
  ASSERT_EQ(one->AnswersFor(request, 1, 60000).size(), 1u);
  const std::string on = R"({"classType": 1, "id": )" + std::to_string(lesson);
  call("SetCaptureStreamId", on + R"(, "streamid": "lesson"})");
  call("StartPreview", on + "}");
  call("StartPush", on + "}");
  // A new value of a kept key, sent last: once the store holds it, the
  // writer has passed every call before it.
  set_user(0, "last");
  const std::string store = f.data.Path("zarnclient/tarvolesk/extension_vorla_media.db");
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& row : StoredRecords(store)) {
          if (row.first == "vmExt_SetUserId_r0")
            return row.second.find("last") != std::string::npos;
        }
        return false;
      },
      std::chrono::seconds(120)));
  size_t unowned_bytes = 0;
  std::set<std::string> keys;
  for (const auto& row : StoredRecords(store)) {
    keys.insert(row.first);
    if (row.first.compare(0, 16, "vmExt_SetUserId_") == 0)
      unowned_bytes += row.first.size() + row.second.size();
  }
  EXPECT_LE(unowned_bytes, lumeth::kMaxUnownedBytes);
  for (const char* method : {"SetCaptureStreamId", "StartPreview", "StartPush"})
    EXPECT_TRUE(keys.count("vmExt_" + std::string(method) + "_" + std::to_string(lesson))) << method;

  KillChildAndAwaitNext(f);
  if (HasFatalFailure())
    return;
  EXPECT_FALSE(call("GetSDKVersion", "{}").isNull());
  EXPECT_TRUE(SinkGets("recovery_end"));
  // The capturer is back with its stream and its push, and answers.
  const std::vector<std::string> replayed = SdkLinesOfChild(2);
  EXPECT_TRUE(Contains(replayed, "SetStreamId lesson"));
  EXPECT_TRUE(Contains(replayed, "StartPush"));
  const int code = call.Code("IsPreviewMute", on + "}");
  EXPECT_NE(code, 2);
  EXPECT_NE(code, -1000);
}

}  // namespace
}  // namespace lumeth_child_test
