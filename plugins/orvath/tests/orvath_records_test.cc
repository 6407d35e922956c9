// The plug-in's page lists and its crash-recovery record, as the host loads
// it: the preload list and its bounds, the calls the record keeps and their
// replay.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/player_lib/kxplayer_script.h"
#include "plugins/orvath/tests/orvath_fixture.h"
#include "testing/support/wait_until.h"

namespace orvath_test {
namespace {

using namespace std::chrono_literals;

class OrvathRecordsTest : public OrvathFixture {};

std::vector<std::string> CallLogWith(const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : kxplayer::script::CallLog()) {
    if (line.rfind(prefix, 0) == 0)
      lines.push_back(line);
  }
  return lines;
}

// Every "PreLoadFiles" with cache mode 1 adds to the preload list: it keeps
// the newest 1000 records, the oldest leave it (the library is told of each
// call's records as before).
TEST_F(OrvathRecordsTest, ThePreloadListKeepsItsNewestRecords) {
  LogIn();
  // Nothing answers there: each preload fails at once.
  const std::string url = "http://127.0.0.1:1/x.m3u8";
  const auto list = [&](const std::string& prefix, int count) {
    std::string text = R"({"cacheMode":1,"fileInfoList":[)";
    for (int i = 0; i < count; ++i)
      text += std::string(i ? "," : "") + R"({"id":")" + prefix + std::to_string(i) +
              R"(","url":")" + url + R"("})";
    return text + "]}";
  };
  const auto found = [&](const std::string& id) {
    return Call("GetFileCacheInfo", R"({"fileId":")" + id + R"("})").text.find(
               "can not find url by id") == std::string::npos;
  };
  ASSERT_TRUE(Call("PreLoadFiles", list("old", 1)).success);
  ASSERT_TRUE(Call("PreLoadFiles", list("new", 999)).success);
  EXPECT_TRUE(found("old0"));
  ASSERT_TRUE(Call("PreLoadFiles", list("last", 1)).success);
  EXPECT_FALSE(found("old0"));
  EXPECT_TRUE(found("new0"));
  EXPECT_TRUE(found("last0"));
  EXPECT_TRUE(Call("PreLoadStop").success);
}

// Each text a preload record keeps is bounded: a record whose id passes the
// bound is left out of the list (with one log line), the others kept. 300
// calls with one 1 MB id each used to hold some 900 MB in the child.
TEST_F(OrvathRecordsTest, PreloadRecordsWithTooLongTextsAreNotKept) {
  LogIn();
  const std::string url = "http://127.0.0.1:1/x.m3u8";
  const std::string huge(1 << 20, 'i');
  const auto found = [&](const std::string& id) {
    return Call("GetFileCacheInfo", R"({"fileId":")" + id + R"("})").text.find(
               "can not find url by id") == std::string::npos;
  };
  ASSERT_TRUE(Call("PreLoadFiles", R"({"cacheMode":1,"fileInfoList":[{"id":")" + huge +
                                       R"(","url":")" + url + R"("},{"id":"kept","url":")" +
                                       url + R"("}]})")
                  .success);
  EXPECT_TRUE(found("kept"));
  EXPECT_FALSE(found(huge));
  // A call of such records alone keeps nothing and is refused.
  const zarn_testing::RecordedAnswer only =
      Call("PreLoadFiles",
           R"({"cacheMode":1,"fileInfoList":[{"id":")" + huge + R"(","url":")" + url + R"("}]})");
  EXPECT_FALSE(only.success);
  EXPECT_TRUE(Logged("OnCallMethod_PreLoadFiles id too long: 1048576 bytes"));
  EXPECT_TRUE(Call("PreLoadStop").success);
}

// Only the calls the recovery record keeps wait for the store, and the store
// takes them as they come: after a burst of calls it does not record, a
// recorded call is stored at once. Every call used to be queued and stored
// one each 15 ms, so that a recorded call after 2000 others reached the store
// half a minute later (and a burst of large ones grew the child by hundreds
// of megabytes).
TEST_F(OrvathRecordsTest, ARecordedCallAfterABurstOfOthersIsStoredAtOnce) {
  LogIn();
  auto* store = host_->recovery().store("ai_player_ext");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return store->rows().size() >= 2; }));
  const std::string large = "{\"pad\":\"" + std::string(20 * 1024, 'p') + "\"}";
  for (int i = 0; i < 2000; ++i)
    ASSERT_TRUE(Call("EnablePrint", large).success);
  const std::string volume = R"({"volumeValue":0.5})";
  Call("SetVolume", volume);
  EXPECT_TRUE(zarn_testing::WaitUntil(
      [&] {
        const auto rows = store->rows();
        return !rows.empty() && rows.back().first == "SetVolume";
      },
      std::chrono::milliseconds(3000)));
  for (const auto& row : store->rows())
    EXPECT_NE(row.first, "EnablePrint");
}

// What a process killed while making the key left beside it goes with the next key made there.
TEST_F(OrvathRecordsTest, AKeyAKilledProcessLeftHalfMadeGoesWithTheNextKey) {
  runtime_.WriteFile("zarnclient/ai_player_ext.init_key.~k1lled.part", "cut");
  chmod(runtime_.Path("zarnclient").c_str(), 0700);  // the runtime folder is the user's alone
  LogIn();
  auto* store = host_->recovery().store("ai_player_ext");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !store->rows().empty(); }));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(runtime_.Path("zarnclient"))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ai_player_ext.init_key", 0) == 0)
      names.push_back(name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"ai_player_ext.init_key"});
}

TEST_F(OrvathRecordsTest, RecordedCallsReachTheStoreInOrderWithInitSealed) {
  LogIn();
  ASSERT_TRUE(Call("SetUserInfo", R"({"userName":"it's","userId":"\"q\""})").success);
  ASSERT_TRUE(Call("GetGuid").success);  // not recorded
  auto* store = host_->recovery().store("ai_player_ext");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return store->rows().size() >= 3; }));
  auto rows = store->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first, "Init");
  EXPECT_EQ(rows[0].second.rfind("gcm1.", 0), 0u);
  EXPECT_EQ(rows[0].second.find("secret"), std::string::npos);
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{
                         "SetCacheInfo", R"({"cacheDir":"course","cacheSize":50})"}));
  EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{
                         "SetUserInfo", R"({"userName":"it's","userId":"\"q\""})"}));
  // The key file is the user's alone.
  struct stat info;
  ASSERT_EQ(stat(runtime_.Path("zarnclient/ai_player_ext.init_key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(Call("UnInit").success);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return store->rows().empty(); }));
  LogIn();
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return store->rows().size() == 2; }));
  EXPECT_EQ(store->rows()[0].first, "Init");
  EXPECT_EQ(store->rows()[1].first, "SetCacheInfo");
  EXPECT_EQ(host_->recovery().registered_heartbeats(),
            (std::vector<std::string>{"ai_player_ext"}));
  EXPECT_EQ(host_->recovery().init_finished(), (std::vector<std::string>{"ai_player_ext"}));
}

std::vector<Json::Value> LiveLogs(zarn_testing::FakeExtensionHost* host) {
  std::vector<Json::Value> records;
  for (const zarn_testing::RecordedReport& report : host->reports().reports()) {
    if (report.logstore == "live_log") {
      Json::Value record;
      platform::base::ParseJson(report.json, &record);
      records.push_back(record);
    }
  }
  return records;
}

TEST_F(OrvathRecordsTest, RecoveryStartsOnceAndReportsItsErrors) {
  auto* heartbeat = dynamic_cast<zarn::extension::IExtensionHeartBeat*>(host_->extension());
  ASSERT_NE(heartbeat, nullptr);
  // Null data, or no recover flag: nothing.
  EXPECT_EQ(heartbeat->InitCrashRecovery(true, nullptr, 0), 0);
  char* unused = new char[4]{'a', 'b', 'c', 0};
  EXPECT_EQ(heartbeat->InitCrashRecovery(false, unused, 3), 0);
  EXPECT_TRUE(LiveLogs(host_.get()).empty());
  EXPECT_TRUE(Logged("InitCrashRecovery but data is null"));

  // Only an Init record: no cache data, code 3, and a length that disagrees.
  const std::string text =
      "<extensiion_recovery>Init:gcm1.AAAA</extensiion_recovery>"
      "<extensiion_recovery>SetCacheInfo:{}</extensiion_recovery>";
  char* records = new char[text.size() + 1];
  std::memcpy(records, text.c_str(), text.size() + 1);
  EXPECT_EQ(heartbeat->InitCrashRecovery(true, records, 5), 0);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return LiveLogs(host_.get()).size() >= 2; }));
  EXPECT_TRUE(Logged("InitCrashRecovery string data count error:5"));
  const auto logs = LiveLogs(host_.get());
  EXPECT_EQ(logs[0]["lc"]["event_name"].asString(), "recovery_start");
  EXPECT_EQ(logs[0]["lc"]["event_content"]["code"].asInt(), 0);
  EXPECT_EQ(logs[0]["guid"].asString(), zarn_testing::FakeApiDelegate::kDeviceId);
  EXPECT_EQ(logs[0]["lc"]["live_sdk_type"].asString(), "ai_player");
  EXPECT_EQ(logs[0]["bl"].asInt(), 1);
  EXPECT_EQ(logs[0]["ft"].asInt(), 100);
  EXPECT_TRUE(logs[0]["stime"].isIntegral());
  // The Init record does not open: no login data.
  EXPECT_EQ(logs[1]["lc"]["event_name"].asString(), "recovery_error");
  EXPECT_EQ(logs[1]["lc"]["event_content"]["code"].asInt(), 2);
  EXPECT_EQ(logs[1]["lc"]["event_content"]["msg"].asString(), "没有登录信息");
  EXPECT_TRUE(Logged("ExtensionImpl::ExtensionRecoveryProc no recovery actions"));
  EXPECT_TRUE(CallLogWith("login").empty());
}

// The second call comes while the first replay runs, however long the file: a short one keeps
// the test's own work small (each second of media is 25 pictures drawn and encoded in this
// process, slow under a sanitizer).
TEST_F(OrvathRecordsTest, ASecondRecoveryWhileRecoveringDoesNothing) {
  LogIn();
  const std::string media = ServeFile(3, "long", 2);
  kxplayer::script::SetClockScale(1);
  auto* store = host_->recovery().store("ai_player_ext");
  ASSERT_TRUE(Call("PlayFiles", "{\"fileInfoList\":[{\"id\":\"L\",\"hls\":[\"" + media + "\"]}]}")
                  .success);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return store->rows().size() >= 4; }));
  char* first = nullptr;
  int length = 0;
  ASSERT_TRUE(store->LoadAll(&first, &length));
  auto* heartbeat = dynamic_cast<zarn::extension::IExtensionHeartBeat*>(host_->extension());
  char* second = new char[length + 1];
  std::memcpy(second, first, static_cast<size_t>(length) + 1);
  heartbeat->InitCrashRecovery(true, first, length);
  heartbeat->InitCrashRecovery(true, second, length);
  ASSERT_TRUE(Logged("InitCrashRecovery player is recoverying"));
  size_t starts = 0;
  for (const Json::Value& log : LiveLogs(host_.get()))
    starts += log["lc"]["event_name"].asString() == "recovery_start";
  EXPECT_EQ(starts, 1u);
}

TEST_F(OrvathRecordsTest, AReplayWithoutLastActionsEndsRecoveringAtTheFirstPlayingState) {
  LogIn();
  const std::string media = ServeFile(8, "short", 2);
  auto* store = host_->recovery().store("ai_player_ext");
  ASSERT_TRUE(Call("PlayFiles", "{\"fileInfoList\":[{\"id\":\"S\",\"hls\":[\"" + media + "\"]}]}")
                  .success);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return store->rows().size() >= 4; }));
  auto ended = [&] {
    size_t count = 0;
    for (const Json::Value& state : Events("OnPlayerState"))
      count += state["playerState"].asInt() == 6;
    return count;
  };
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return ended() == 1; }));
  // Without a saved position the replayed PlayFiles leaves no last action.
  unlink(PositionFilePath().c_str());
  char* records = nullptr;
  int length = 0;
  ASSERT_TRUE(store->LoadAll(&records, &length));
  auto* heartbeat = dynamic_cast<zarn::extension::IExtensionHeartBeat*>(host_->extension());
  heartbeat->InitCrashRecovery(true, records, length);
  // The replay keeps no last actions for the first playing state; that state
  // still ends the recovery, so the page hears the end of the replayed file.
  ASSERT_TRUE(WaitForEvent("OnAsyncPlayingNextFilePath", 2));
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return ended() == 2; }, 5s));
}

}  // namespace
}  // namespace orvath_test
