/*
 * Checks how the text of stored call records becomes the list of calls to replay after a crash.
 * Each test joins records into one string and hands it to PlayerExt_GetRecoveryInfo with a
 * function that opens the sealed Init data; back come the actions, an error code and log lines.
 * Login and cache data come first in the list and are required, while later calls may replace or
 * clear earlier ones.
 */
#include "plugins/orvath/recovery_info.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The tag's spelling is part of the stored format and must stay as it is. Nothing is escaped: the
// key ends at the first colon, so the colons inside JSON data do no harm.
std::string Record(const std::string& key, const std::string& data) {
  return "<extensiion_recovery>" + key + ":" + data + "</extensiion_recovery>";
}

// Stored Init data "sealed(...)" opens to what is inside; anything else does
// not open.
bool OpenForTest(const std::string& stored, std::string* plain) {
  // The prefix test comes first, so back() is not called on an empty string. Seven characters go
  // from the front and one from the end: "sealed(old)" has 11, and substr(7, 3) gives "old". On
  // failure the output is left untouched.
  if (stored.rfind("sealed(", 0) != 0 || stored.back() != ')')
    return false;
  *plain = stored.substr(7, stored.size() - 8);
  return true;
}

// These texts are compared character for character with the replayed data, so a parser that
// reformatted the JSON would fail.
const std::string kInit = R"({"appId":"a","ak":"k","jwId":"j","password":"p"})";
const std::string kCache = R"({"cacheDir":"c","cacheSize":100})";
const std::string kUser = R"({"userName":"n","userId":"u"})";
const std::string kFiles = R"({"fileInfoList":[{"id":"A","hls":["http://h/a.m3u8"]}]})";

using Actions = std::vector<RecoveryAction>;

TEST(PlayerRecoveryInfo, RecordsBecomeTheReplayList) {
  const std::string init = Record("Init", "sealed(" + kInit + ")");
  const std::string cache = Record("SetCacheInfo", kCache);
  struct Case {
    const char* name;
    std::string text;
    Actions actions;
    // 0 means there is something to replay, 1 that only login and cache data remain, 2 that no
    // Init opened and 3 that cache data is missing. Init is judged before the cache, so empty text
    // gives 2. With 2 or 3 the list is empty; with 1 it still holds both.
    int error_code;
  };
  // Order matters as much as content. SetVolume 1, Play, SetVolume 2 yields Play and then
  // SetVolume 2, as the repeated key moves to the end. Login, cache and user data instead have
  // fixed places at the front: the cache record stored after SetUserInfo still comes out before
  // it. In the damaged text, Resume has no end tag and is lost, yet the whole SetVolume record
  // that follows it is found, so one bad record does not take the next with it.
  const Case kCases[] = {
      {"the replay of a saved index and a pause",
       init + cache + Record("PlayFiles", kFiles) + Record("play_file_index", "1") +
           Record("SeekTo", R"({"destTime":10})") + Record("Pause", "{}"),
       {{"Init", kInit},
        {"SetCacheInfo", kCache},
        {"PlayFiles", kFiles},
        {"play_file_index", "1"},
        {"SeekTo", R"({"destTime":10})"},
        {"Pause", "{}"}},
       0},
      {"pause after resume leaves only the pause",
       init + cache + Record("Resume", "{}") + Record("Pause", "{}"),
       {{"Init", kInit}, {"SetCacheInfo", kCache}, {"Pause", "{}"}},
       0},
      {"a later PlayFiles drops what came before it but keeps login, cache and user",
       init + Record("SetUserInfo", kUser) + Record("PlayFiles", "{1}") +
           Record("SetVolume", "{}") + cache + Record("PlayFiles", kFiles),
       {{"Init", kInit}, {"SetCacheInfo", kCache}, {"SetUserInfo", kUser}, {"PlayFiles", kFiles}},
       0},
      {"Stop empties the list and is dropped",
       init + cache + Record("PlayFiles", kFiles) + Record("Stop", "{}"),
       {{"Init", kInit}, {"SetCacheInfo", kCache}},
       1},
      {"only Init: no cache data", init, {}, 3},
      {"no Init: no login data", cache + Record("PlayFiles", kFiles), {}, 2},
      {"a sealed Init that does not open counts as missing",
       Record("Init", "gcm1.damaged") + cache + Record("PlayFiles", kFiles), {}, 2},
      {"SeekTo with a fileId keeps only PlayFiles before it",
       init + cache + Record("PlayFiles", kFiles) + Record("SetVolume", "{}") +
           Record("SeekTo", R"({"fileId":"B","destTime":5})"),
       {{"Init", kInit},
        {"SetCacheInfo", kCache},
        {"PlayFiles", kFiles},
        {"SeekTo", R"({"fileId":"B","destTime":5})"}},
       0},
      {"a SeekTo without fileId does not replace one with a fileId",
       init + cache + Record("PlayFiles", kFiles) +
           Record("SeekTo", R"({"fileId":"B","destTime":5})") +
           Record("SeekTo", R"({"destTime":9})"),
       {{"Init", kInit},
        {"SetCacheInfo", kCache},
        {"PlayFiles", kFiles},
        {"SeekTo", R"({"fileId":"B","destTime":5})"}},
       0},
      {"a repeated key keeps its last record at the end",
       init + cache + Record("SetVolume", "1") + Record("Play", "{}") + Record("SetVolume", "2"),
       {{"Init", kInit}, {"SetCacheInfo", kCache}, {"Play", "{}"}, {"SetVolume", "2"}},
       0},
      {"apostrophes and double quotes survive unchanged",
       init + cache + Record("PlayFiles", R"({"title":"it's \"x\"","u":"a'b"})"),
       {{"Init", kInit}, {"SetCacheInfo", kCache}, {"PlayFiles", R"({"title":"it's \"x\"","u":"a'b"})"}},
       0},
      {"records without colon, end tag, or in bad UTF-8 are skipped",
       init + cache + "<extensiion_recovery>PlayFiles</extensiion_recovery>" +
           Record("Play", "\xff\xfe") + Record("Pa\xc0use", "{}") +
           "<extensiion_recovery>Resume:{}" + Record("SetVolume", "3") +
           "<extensiion_recovery>Pause:{}",
       {{"Init", kInit}, {"SetCacheInfo", kCache}, {"SetVolume", "3"}},
       0},
      {"a later Init replaces the earlier one",
       Record("Init", "sealed(old)") + init + cache + Record("Play", "{}"),
       {{"Init", kInit}, {"SetCacheInfo", kCache}, {"Play", "{}"}},
       0},
      {"empty text", "", {}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RecoveryInfo info = PlayerExt_GetRecoveryInfo(c.text, &OpenForTest);
    EXPECT_EQ(info.error_code, c.error_code);
    // Stops this test when the lengths differ, since the loop below indexes both lists.
    ASSERT_EQ(info.actions.size(), c.actions.size());
    for (size_t i = 0; i < c.actions.size(); ++i) {
      EXPECT_EQ(info.actions[i].key, c.actions[i].key) << i;
      EXPECT_EQ(info.actions[i].data, c.actions[i].data) << i;
    }
  }
}

// The index says which file of the list to play, and it clears what was recorded between PlayFiles
// and itself: SetVolume goes. The second index then replaces the first, leaving "2". Calls
// recorded after an index are kept, as the table's first case shows with SeekTo and Pause.
TEST(PlayerRecoveryInfo, PlayFileIndexAfterPlayFilesKeepsOnlyPlayFiles) {
  const std::string text = Record("Init", "sealed(" + kInit + ")") + Record("SetCacheInfo", kCache) +
                           Record("PlayFiles", kFiles) + Record("SetVolume", "{}") +
                           Record("play_file_index", "1") + Record("play_file_index", "2");
  const RecoveryInfo info = PlayerExt_GetRecoveryInfo(text, &OpenForTest);
  const Actions expected = {{"Init", kInit},
                            {"SetCacheInfo", kCache},
                            {"PlayFiles", kFiles},
                            {"play_file_index", "2"}};
  EXPECT_EQ(info.actions, expected);
  bool logged = false;
  // The whole line is compared, including the two spaces after the function's name.
  for (const std::string& line : info.log_lines)
    logged |= line == "PlayerExt_GetRecoveryInfo  clear actionlist key:play_file_index";
  EXPECT_TRUE(logged);
}

}  // namespace
