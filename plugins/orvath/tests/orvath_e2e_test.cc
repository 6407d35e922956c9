// The player plug-in end to end in one process: a playlist of three files
// plays in order through preplay and a backup URL, a seek shows its frame,
// and "UnInit" and the unload leave nothing running.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/kxplayer_script.h"
#include "plugins/orvath/tests/orvath_fixture.h"
#include "testing/support/wait_until.h"

namespace orvath_test {
namespace {

using namespace std::chrono_literals;

class OrvathEndToEndTest : public OrvathFixture {};

bool LibraryMapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos)
      return true;
  }
  return false;
}

TEST_F(OrvathEndToEndTest, PlaysAListThroughPreplayAndABackupUrl) {
  // 1. Before Init only Init passes; then the cache and a preload.
  EXPECT_EQ(Call("GetDuration").code, 4);
  LogIn();
  EXPECT_TRUE(std::filesystem::is_directory(data_.Path("aiplayercache/course")));
  const std::string a = ServeFile(11, "a", 4);
  const std::string b = ServeFile(12, "b", 4);
  const std::string c = ServeFile(13, "c", 4);
  const std::string c_missing = server_.Url("/media/c_gone.m3u8");
  const testing::RecordedAnswer preload = Call(
      "PreLoadFiles", "{\"fileInfoList\":[{\"id\":\"A\",\"url\":\"" + a +
                          "\",\"duration\":4000,\"startPos\":0}],\"cacheMode\":0}");
  ASSERT_TRUE(preload.success) << preload.text;
  ASSERT_TRUE(testing::WaitUntil([&] {
    for (const Json::Value& event : Events("OnPreLoadState"))
      if (event["preLoadState"].asInt() == JW_PRELOAD_DONE)
        return true;
    return false;
  }));
  const Json::Value loaded = Events("OnPreLoadState").back();
  EXPECT_EQ(loaded["preLoadurl"].asString(), a);
  EXPECT_EQ(loaded["preLoadDuration"].asInt(), 4);
  EXPECT_EQ(loaded["preLoadTryCount"].asInt(), 1);
  const Json::Value cache_info = Parse(Call("GetFileCacheInfo", R"({"fileId":"A"})").text);
  EXPECT_EQ(cache_info["is_cache"].asInt(), 1);
  EXPECT_EQ(cache_info["isFinish"].asInt(), 1);
  EXPECT_EQ(cache_info["duration"].asInt(), 4000);

  // 2. A, B and C in order; C's first HLS URL is gone. The media clock runs
  // four times real time: each file's preplay window lasts half a second.
  kxplayer::script::SetClockScale(4);
  kxplayer::script::ClearCallLog();
  server_.ClearRequests();
  const std::string files = "{\"fileInfoList\":[{\"id\":\"A\",\"hls\":[\"" + a +
                            "\"],\"duration\":4000},{\"id\":\"B\",\"hls\":[\"" + b +
                            "\"],\"duration\":4000},{\"id\":\"C\",\"hls\":[\"" + c_missing +
                            "\",\"" + c + "\"],\"duration\":4000}]}";
  ASSERT_TRUE(Call("PlayFiles", files).success);
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return Logged("CPlayerController::DoPlayNextFile there is not next filepath"); },
      30s));
  // A came from the cache.
  EXPECT_EQ(server_.RequestCount("/media/a.m3u8"), 0u);
  EXPECT_EQ(server_.RequestCount("/media/a_0.mjpeg"), 0u);

  const auto frames = listener_.frames();
  ASSERT_FALSE(frames.empty());
  int file = 11;
  uint32_t last_frame = 0;
  bool first = true;
  std::vector<int> files_seen;
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.provider, "ai_player_ext");
    EXPECT_EQ(frame.path, "-1");
    ASSERT_TRUE(frame.code.found);
    if (frame.code.file_number != file) {
      // Files only move forward, and each starts at its first frame.
      ASSERT_GT(frame.code.file_number, file);
      file = frame.code.file_number;
      first = true;
    }
    if (first || files_seen.empty() || files_seen.back() != file)
      files_seen.push_back(file);
    if (!first)
      EXPECT_EQ(frame.code.frame_number, last_frame + 1) << file;
    else  // a preplayed file showed its first frame while it waited, unseen
      EXPECT_LE(frame.code.frame_number, 1u) << file;
    last_frame = frame.code.frame_number;
    first = false;
  }
  EXPECT_EQ(files_seen, (std::vector<int>{11, 12, 13}));
  EXPECT_EQ(host_->media().providers().size(), 0u);

  // The switch to B used the preplayed player: B was opened once, paused,
  // before A ended, and started with Play.
  int b_opens = 0;
  for (const std::string& line : kxplayer::script::CallLog()) {
    if (line.rfind("Open ", 0) == 0 && line.find(b) != std::string::npos) {
      ++b_opens;
      EXPECT_NE(line.find(" 14 0.000 0"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(b_opens, 1);
  const auto done = Events("OnDoPrePlayFilePath");
  ASSERT_GE(done.size(), 1u);
  EXPECT_EQ(done[0]["DoPrePlayFilePath"].asString(), b);
  const auto backup = Events("OnPlayBackupUrl");
  ASSERT_EQ(backup.size(), 1u);
  EXPECT_EQ(backup[0]["playingFilePath"].asString(), c);
  EXPECT_EQ(backup[0]["result"].asInt(), 0);
  const auto preplays = Events("OnPrePlayFilePath");
  ASSERT_GE(preplays.size(), 2u);
  EXPECT_EQ(preplays[0]["prePlayFilePath"].asString(), b);
  EXPECT_EQ(preplays[1]["prePlayFilePath"].asString(), c_missing);
  // At most once per file start (a first frame within the same millisecond
  // as the start is not reported).
  EXPECT_GE(Events("OnGetFirstFrame").size(), 1u);
  EXPECT_LE(Events("OnGetFirstFrame").size(), 3u);
  EXPECT_EQ(Events("OnLoadingFileEnd").size(), 3u);
  for (const Json::Value& state : Events("OnPlayerState")) {
    EXPECT_TRUE(state["curFileId"].isString());
    if (state["playerState"].asInt() == JW_PLAYER_PLAYING) {
      EXPECT_EQ(state["fileDuration"].asInt(), 4000);
    }
  }
  const auto async = Events("OnAsyncPlayingNextFilePath");
  ASSERT_EQ(async.size(), 3u);
  EXPECT_EQ(async[0]["CmdAction"].asInt(), 3);
  EXPECT_EQ(async[2]["CmdAction"].asInt(), 1);
  const auto position = Events("OnCurrentPosition");
  ASSERT_FALSE(position.empty());
  EXPECT_TRUE(position.back()["currentPosition"].isDouble());

  // 3. A seek into B, paused, shows B's frame there.
  const size_t before_seek = listener_.frames().size();
  const size_t states_before = Events("OnPlayerState").size();
  ASSERT_TRUE(Call("SeekTo", R"({"fileId":"B","destTime":1500,"isPause":true})").success);
  ASSERT_TRUE(testing::WaitUntil([&] {
    const auto states = Events("OnPlayerState");
    return states.size() > states_before && states.back()["playerState"].asInt() == 4;
  }));
  const auto after = listener_.frames();
  ASSERT_EQ(after.size(), before_seek + 1);
  EXPECT_EQ(after.back().code.file_number, 12);
  EXPECT_EQ(after.back().code.frame_number, 37u);
  EXPECT_EQ(Events("OnPlayerState").back()["curFileId"].asString(), "B");

  // 4. UnInit answers, clears the store, deletes the position file and ends
  // every thread; the unload unmaps the plug-in.
  EXPECT_TRUE(std::filesystem::exists(PositionFilePath()));
  auto* store = host_->recovery().store("ai_player_ext");
  ASSERT_TRUE(Call("UnInit").success);
  EXPECT_FALSE(std::filesystem::exists(PositionFilePath()));
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
  ASSERT_TRUE(testing::WaitUntil([&] { return store->rows().empty(); }));
  ASSERT_EQ(host_->Unload(), 0);
  EXPECT_FALSE(LibraryMapped(plugin_folder_.Path("libOrvath.so")));
}

}  // namespace
}  // namespace orvath_test
