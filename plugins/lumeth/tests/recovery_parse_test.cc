/*
 * Checks the two steps that read stored recovery text: ParseRecoveryRecords turns tagged text into
 * pairs of key and data, and SplitRecoveryKey cuts such a key into a method and an id. Record
 * writes the tagged form, so most parser cases can be given as plain pairs and compared with what
 * comes back. The last test sends random text through both functions in turn, as a reader of the
 * store would.
 */
#include "plugins/lumeth/recovery_parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace lumeth {
namespace {

// Nothing is escaped: key and data are joined by a bare colon, so a key must not hold one itself.
// The tag's spelling is part of the format and has to match the parser's.
std::string Record(const std::string& key, const std::string& data) {
  return "<extensiion_recovery>" + key + ":" + data + "</extensiion_recovery>";
}

// Leading digits are enough for a number, so 12ab gives 12, while r1 still sets has_number but
// gives 0. The largest number kept is 100000000; one more gives 0, again with has_number true.
TEST(SplitRecoveryKey, Forms) {
  struct Case {
    const char* key;
    const char* method;
    bool has_number;
    int id_number;
    const char* id_text;
  } const kCases[] = {
      {"SetLivePlayerUrl_1", "", false, 0, ""},              // no prefix
      {"vmExt_GetLiveSdkVersion", "GetLiveSdkVersion", false, 0, ""},
      {"vmExt_SetPlayRenderID_104", "SetPlayRenderID", true, 104, ""},
      {"vmExt_SetLivePlayerUrl_12ab", "SetLivePlayerUrl", true, 12, ""},
      {"vmExt_SetLivePlayerUrl_r1", "SetLivePlayerUrl", true, 0, ""},
      {"vmExt_CreateLiveCapture_render_a", "CreateLiveCapture", false, 0, "render_a"},
      {"vmExt_Play_100000000", "Play", true, 100000000, ""},
      {"vmExt_Play_100000001", "Play", true, 0, ""},  // beyond the bound
      {"vmExt_Play_99999999999", "Play", true, 0, ""},
      {"vmExt_", "", false, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    const RecoveryKey key = SplitRecoveryKey(c.key);
    EXPECT_EQ(key.method, c.method);
    EXPECT_EQ(key.has_number, c.has_number);
    EXPECT_EQ(key.id_number, c.id_number);
    EXPECT_EQ(key.id_text, c.id_text);
  }
}

// In the stop case the second Stop_5 replaces s1 by s2 in its old place and makes the parser
// forget Play_5. The later Play_5 is therefore appended as a fourth record with p2, while Other_1
// stays third and only takes o2.
TEST(ParseRecoveryRecords, RepeatedKeys) {
  struct Case {
    const char* name;
    std::vector<RecoveryRecord> written;
    std::vector<RecoveryRecord> read;
  } const kCases[] = {
      {"previews are kept every time",
       {{"vmExt_StartPreview_1", "a"}, {"vmExt_StartPreview_1", "b"}, {"vmExt_StartPreview_1", "c"}},
       {{"vmExt_StartPreview_1", "a"}, {"vmExt_StartPreview_1", "b"}, {"vmExt_StartPreview_1", "c"}}},
      {"another key once, first place, last data",
       {{"vmExt_SetLivePlayerUrl_1", "a"},
        {"vmExt_X_2", "x"},
        {"vmExt_SetLivePlayerUrl_1", "b"},
        {"vmExt_SetLivePlayerUrl_1", "c"}},
       {{"vmExt_SetLivePlayerUrl_1", "c"}, {"vmExt_X_2", "x"}}},
      {"a repeated stop lets a later play of its id be a new record",
       {{"vmExt_Play_5", "p1"},
        {"vmExt_Stop_5", "s1"},
        {"vmExt_Other_1", "o1"},
        {"vmExt_Stop_5", "s2"},
        {"vmExt_Play_5", "p2"},
        {"vmExt_Other_1", "o2"}},
       {{"vmExt_Play_5", "p1"},
        {"vmExt_Stop_5", "s2"},
        {"vmExt_Other_1", "o2"},
        {"vmExt_Play_5", "p2"}}},
      {"quotes and colons in the data stay",
       {{"vmExt_SetLivePlayerUrl_1", "{'url':\"rtmp://h/a?k=v\"}"}},
       {{"vmExt_SetLivePlayerUrl_1", "{'url':\"rtmp://h/a?k=v\"}"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const RecoveryRecord& record : c.written)
      text += Record(record.first, record.second);
    EXPECT_EQ(ParseRecoveryRecords(text), c.read);
  }
}

// Records read before the break are kept and those after it are lost: in the first case the second
// good record is well formed, yet the count stays 1. Text before the first tag is skipped and does
// not count as a break.
TEST(ParseRecoveryRecords, StopsAtTheFirstBrokenRecord) {
  const std::string good = Record("vmExt_A_1", "a");
  struct Case {
    const char* name;
    std::string text;
    size_t count;
  } const kCases[] = {
      {"no colon", good + "<extensiion_recovery>vmExt_B</extensiion_recovery>" + good, 1},
      {"unclosed at the end", good + "<extensiion_recovery>vmExt_B:b", 1},
      {"nested opening tag", "<extensiion_recovery>" + good, 1},
      {"text around", "junk" + good + "more junk", 1},
      {"empty", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseRecoveryRecords(c.text).size(), c.count);
  }
}

TEST(ParseRecoveryRecords, TagSoupOfAnyShapeIsReadInBoundedTime) {
  // The seed changes with each run and is printed, so a failing mix can be made again by putting
  // the printed number here.
  const unsigned seed = std::random_device()();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const std::vector<std::string> pieces = {"<extensiion_recovery>", "</extensiion_recovery>",
                                           ":", "vmExt_", "_Stop_", "_", "Play", "StartPreview",
                                           "1", "'", "\"", "x"};
  const auto start = std::chrono::steady_clock::now();
  size_t total = 0;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 2000);
    for (int i = 0; i < length; ++i)
      text += pieces[random() % pieces.size()];
    for (const RecoveryRecord& record : ParseRecoveryRecords(text))
      total += record.first.size() + SplitRecoveryKey(record.first).method.size();
  }
  // Megabytes of text.
  std::string big;
  // The keys repeat after 97 numbers, 0 to 96, so several megabytes of records must fold into 97.
  // This makes the lookup of repeated keys part of the timed work.
  for (int i = 0; big.size() < (4u << 20); ++i)
    big += Record("vmExt_SetLivePlayerUrl_" + std::to_string(i % 97), "data");
  EXPECT_EQ(ParseRecoveryRecords(big).size(), 97u);
  std::printf("read %zu key bytes\n", total);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace lumeth
