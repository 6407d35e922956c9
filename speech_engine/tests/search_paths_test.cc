// Paths of the decoder search that need more than one word: the mode-4 bonuses
// from the reference marks, loops, jumps and off-trunk words, the per-node
// limit, the stop on a stable result, and the partial-result and word-boundary
// queries that assessment makes while decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/search_result.h"
#include "search/search_state.h"
#include "search_fixture.h"

namespace mirabel {
namespace {

using search_test::kBad;
using search_test::kGood;
using search_test::TableScorer;

constexpr int kSlotEntry = -500;
constexpr int kWordEntry = -600;

class SearchPathTest : public search_test::SearchFixture {
 protected:
  // A fresh search over the parsed grammar; mode 4 when asked.
  void Start(SearchState* search, bool mode4) {
    ASSERT_TRUE(search->Init(&net_, 3000, 30000));
    ASSERT_TRUE(search->Reset());
    if (mode4)
      search->SetParam(1, kModeParam);
  }
  // The text after the leading confidence.
  static std::string Words(const std::string& text) {
    return text.empty() ? text : text.substr(text.find(' ') + 1);
  }
};

// Two words between silences, "a m o" then "e m o", 6 frames a phone. Each
// word's head model runs "a" or "e", its labelled node "m" and its tail model
// "o" with the short pause, which the table scores kBad for one frame. The
// labelled nodes (segments 2 and 5) are the word entries where mode 4 puts its
// bonus in place of the slot-entry offset; every other instance after the
// first keeps the slot-entry offset, and each of the three word entries (two
// words and the closing silence) pays the word-entry penalty, plus -4000 for
// a ":GBG" word and -2000 for each ":TAG" word in mode 4.
TEST_F(SearchPathTest, ModeFourBonusesFromTheReferenceMarks) {
  const struct Case {
    const char* a;
    const char* b;
    bool mode4;
    int offset_a, offset_b;          // entry offsets of the labelled nodes
    int transition_a, transition_b;  // added to the word-entry penalty
  } kCases[] = {
      {"x1:REF__0", "x3:REF__1", true, 2000, 2000, 0, 0},  // the next reference words
      {"x1:REF__0", "x3:REF__5", true, 2000, -4000, 0, 0},  // a reference word out of order
      {"x1", "x3", true, kSlotEntry, kSlotEntry, 0, 0},    // no marks
      {"x1:REF__0^^1", "x3:REF__1^^1", true, kSlotEntry, 2000, 0, 0},  // same sentence
      {"x1:REF__0^^1", "x3:REF__1^^2", true, kSlotEntry, kSlotEntry, 0, 0},
      {"x1:TAG", "x3:TAG", true, kSlotEntry, -6000, -2000, -2000},  // two tagged words
      {"x1:GBG", "x3", true, kSlotEntry, kSlotEntry, -4000, 0},      // a garbage word
      {"x1:REF__0", "x3:REF__1", false, kSlotEntry, kSlotEntry, 0, 0},  // mode 0 ignores marks
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b + (c.mode4 ? " mode 4" : " mode 0"));
    Parse(std::string("$SIL = sil ;\n$A = ") + c.a + " ;\n$B = " + c.b +
          " ;\n##\nNET_TREE_ID 0\n( $SIL $A $B $SIL )\n");
    SearchState search;
    Start(&search, c.mode4);
    TableScorer table = Sentence({"a", "m", "o", "e", "m", "o"});
    EXPECT_EQ(Words(Decode(&search, &table)), std::string("0 sil ") + c.a + " " + c.b + " sil ");
    const SearchResult* best = search.results()[0];
    ASSERT_EQ(best->segment_count, 8);
    const int frames[8][2] = {{0, 11},  {12, 17}, {18, 23}, {24, 29},
                              {30, 35}, {36, 41}, {42, 47}, {48, 67}};
    const int offsets[8] = {0,          kSlotEntry, c.offset_a, kSlotEntry,
                            kSlotEntry, c.offset_b, kSlotEntry, kSlotEntry};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(best->segments[i].first_frame, frames[i][0]) << i;
      EXPECT_EQ(best->segments[i].last_frame, frames[i][1]) << i;
      EXPECT_EQ(best->segments[i].entry_offset, offsets[i]) << i;
    }
    // The labelled node of each word: 6 good frames, its offset, the penalty.
    EXPECT_EQ(best->segments[2].score, 6 * kGood + c.offset_a + kWordEntry + c.transition_a);
    EXPECT_EQ(best->segments[5].score, 6 * kGood + c.offset_b + kWordEntry + c.transition_b);
    const int offset_sum = 5 * kSlotEntry + c.offset_a + c.offset_b;
    EXPECT_EQ(best->offset_sum, offset_sum);
    EXPECT_EQ(best->score_sum, (table.frame_count() - 2) * kGood + 2 * kBad + offset_sum +
                                   3 * kWordEntry + c.transition_a + c.transition_b);
  }
}

// A slot flagged weight adds its allowance to the slot-entry offset of every
// instance whose gram position lies in it: the word's head, its labelled node
// and its tail model; the silences around it keep the plain offset.
TEST_F(SearchPathTest, WeightSlotAddsItsAllowance) {
  const struct Case {
    const char* slot;
    int allowance;  // parameter 13
    int word_offset;
  } kCases[] = {
      {"$A", 500, kSlotEntry},
      {"$A_WGT", 500, 0},
      {"$A_WGT", 200, -300},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.slot) + " " + std::to_string(c.allowance));
    Parse(std::string("$SIL = sil ;\n") + c.slot + " = x1 ;\n##\nNET_TREE_ID 0\n( $SIL " + c.slot +
          " $SIL )\n");
    SearchState search;
    Start(&search, false);
    search.SetParam(static_cast<float>(c.allowance), kWeightAllowance);
    TableScorer table = Sentence({"a", "m", "o"});
    EXPECT_EQ(Words(Decode(&search, &table)), "0 sil x1 sil ");
    const SearchResult* best = search.results()[0];
    ASSERT_EQ(best->segment_count, 5);
    const int offsets[5] = {0, c.word_offset, c.word_offset, c.word_offset, kSlotEntry};
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(best->segments[i].entry_offset, offsets[i]) << i;
    EXPECT_EQ(best->score_sum, (table.frame_count() - 1) * kGood + kBad + 3 * c.word_offset +
                                   kSlotEntry + 2 * kWordEntry);
  }
}

// Loops, jumps and off-trunk words: which word sequences the grammar lets the
// search find. Without the loop or jump the search takes the nearest path
// the grammar allows, with the lowest confidence, or none at all when the
// only way to a final word leads through an off-trunk word.
TEST_F(SearchPathTest, LoopsJumpsAndOffTrunkWords) {
  constexpr char kSlots[] = "$SIL = sil ;\n$A = x1 ;\n$B = x3 ;\n$C = y1 ;\n##\nNET_TREE_ID 0\n";
  const struct Case {
    const char* gram;
    std::vector<const char*> phones;
    const char* text;  // empty: no result
  } kCases[] = {
      {"( $SIL $A_LOOP $SIL )", {"a", "m", "o", "a", "m", "o"}, "0.98 0 sil x1 x1 sil "},
      {"( $SIL $A_LOOP $SIL )", {"a", "m", "o", "a", "m", "o", "a", "m", "o"},
       "0.98 0 sil x1 x1 x1 sil "},
      {"( $SIL $A $SIL )", {"a", "m", "o", "a", "m", "o"}, "0.22 0 sil x1 sil "},
      // A jump from A over B to the word tagged 1.
      {"( $SIL $A_JMP1 $B $C_TAG1 $SIL )", {"a", "m", "o", "a", "m", "o", "u"}, "0.98 0 sil x1 y1 sil "},
      {"( $SIL $A_JMP1 $B $C_TAG1 $SIL )", {"a", "m", "o", "e", "m", "o", "a", "m", "o", "u"},
       "0.98 0 sil x1 x3 y1 sil "},
      {"( $SIL $A $B $C_TAG1 $SIL )", {"a", "m", "o", "a", "m", "o", "u"},
       "0.22 0 sil x1 x3 y1 sil "},
      // A jump back to an earlier word.
      {"( $SIL $A_TAG2 $B_JMP2 $SIL )", {"a", "m", "o", "e", "m", "o", "a", "m", "o", "e", "m", "o"},
       "0.98 0 sil x1 x3 x1 x3 sil "},
      // An off-trunk word is entered only through its jump, never by its
      // regular link from the word before it.
      {"( $SIL_JMP2 $A $B_OFFTRUNK_TAG2 $SIL )", {"e", "m", "o"}, "0.98 0 sil x3 sil "},
      {"( $SIL $A $B_OFFTRUNK $SIL )", {"e", "m", "o"}, ""},
      {"( $SIL $A $B_OFFTRUNK $SIL )", {"a", "m", "o", "e", "m", "o"}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.gram) + " -> " + c.text);
    Parse(std::string(kSlots) + c.gram + "\n");
    SearchState search;
    Start(&search, false);
    TableScorer table = Sentence(c.phones);
    int count = 0;
    const std::string text = Decode(&search, &table, &count);
    EXPECT_EQ(text, c.text);
    if (!*c.text || c.text[0] != '0' || c.text[2] != '9')
      continue;
    // Every frame is on the path, each word costs one short-pause frame.
    const SearchResult* best = search.results()[0];
    const int words = static_cast<int>(c.phones.size()) / 3;
    EXPECT_EQ(best->score_sum, (table.frame_count() - words) * kGood + words * kBad +
                                   best->offset_sum + (words + 1) * kWordEntry);
    EXPECT_EQ(best->segments[best->segment_count - 1].last_frame, table.frame_count() - 1);
  }
}

// Paths that differ only in their history meet in the nodes of the word they
// share: each node keeps at most five instances, so of k equally good paths
// at most five reach the end.
TEST_F(SearchPathTest, EachNodeKeepsAtMostFiveInstances) {
  const struct Case {
    int paths;
    int results;
  } kCases[] = {{1, 1}, {4, 4}, {5, 5}, {6, 5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.paths);
    std::string grammar = "$SIL = sil ;\n$X = x3 ;\n";
    for (int i = 1; i <= c.paths; ++i)
      grammar += "$P" + std::to_string(i) + " = p" + std::to_string(i) + " ;\n";
    grammar += "##\nNET_TREE_ID 0\n";
    for (int i = 1; i <= c.paths; ++i)
      grammar += "( $SIL $P" + std::to_string(i) + " $X $SIL )\n";
    Parse(grammar);
    SearchState search;
    Start(&search, false);
    TableScorer table = Sentence({"a", "m", "o", "e", "m", "o"});
    int count = 0;
    Decode(&search, &table, &count);
    EXPECT_EQ(count, c.results);
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(search.results()[i]->score_sum, search.results()[0]->score_sum);
  }
}

// Without a known speech end the search stops once the partial text stayed the
// same for the stable-result limit: a limit larger by 30 stops 30 frames later.
TEST_F(SearchPathTest, StableResultStopsTheSearch) {
  Parse("$SIL = sil ;\n$W = x1 |\n x3 ;\n##\nNET_TREE_ID 0\n( $SIL $W $SIL )\n");
  TableScorer table = Sentence({"a", "m", "o"});
  table.AddRun(States("sil"), 300);
  int stopped[2] = {0, 0};
  const int limits[2] = {40, 70};
  for (int i = 0; i < 2; ++i) {
    SearchState search;
    Start(&search, false);
    search.SetParam(static_cast<float>(limits[i]), kStableLimit);
    SearchResult** r = search.DecodeFrames(&table, 0, table.frame_count(), false);
    ASSERT_NE(r, nullptr) << limits[i];
    EXPECT_TRUE(search.finished());
    EXPECT_EQ(search.unchanged_frames(), limits[i]);
    EXPECT_EQ(Words(search.last_partial()), "0 sil x1 sil ");
    EXPECT_EQ(Words(r[0]->text), "0 sil x1 sil ");
    stopped[i] = search.frame();
  }
  EXPECT_LT(stopped[1], table.frame_count() - 1);
  EXPECT_EQ(stopped[1] - stopped[0], limits[1] - limits[0]);
  // The default limit of 500 frames is not reached: nothing is returned.
  SearchState search;
  Start(&search, false);
  EXPECT_EQ(search.DecodeFrames(&table, 0, table.frame_count(), false), nullptr);
  EXPECT_FALSE(search.finished());
}

// The queries on the current best path after decoding up to a frame: the
// partial text, the trailing silence and the word boundary of recite mode.
// The path is silence 0..11, x1 12..29 and silence from 30 on.
TEST_F(SearchPathTest, PartialResultAndWordBoundaryQueries) {
  Parse("$SIL = sil ;\n$W = x1 |\n x3 ;\n##\nNET_TREE_ID 0\n( $SIL $W $SIL )\n");
  TableScorer table = Sentence({"a", "m", "o"});
  const struct Case {
    int last_frame;  // decoded up to here; -1 for none
    const char* partial;  // null: none
    int trailing;
    int step, position;  // the boundary query
    bool moved;
    int moved_to;
  } kCases[] = {
      {-1, nullptr, 0, 4, 0, false, 0},  // nothing decoded
      {5, nullptr, 0, 4, 0, false, 0},   // fewer than ten best instances
      {11, nullptr, 0, 4, 0, false, 0},  // the first silence continues nothing
      {25, nullptr, 0, 4, 0, false, 0},   // the best model's last state is empty
      {29, "0.98 0 sil x1 ", 0, 4, 0, true, 12},  // at the word end: the next word's gram id
      {45, "0.98 0 sil x1 sil ", 16, 4, 0, true, 46},
      {49, "0.98 0 sil x1 sil ", 20, 4, 0, true, 50},
      {49, "0.98 0 sil x1 sil ", 20, 4, 40, true, 48},
      {49, "0.98 0 sil x1 sil ", 20, 4, 48, false, 48},
      {49, "0.98 0 sil x1 sil ", 20, 8, 20, true, 46},
      {49, "0.98 0 sil x1 sil ", 20, 0, 0, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.last_frame);
    SearchState search;
    Start(&search, false);
    if (c.last_frame >= 0) {
      EXPECT_EQ(search.DecodeFrames(&table, 0, c.last_frame + 1, false), nullptr);
    }
    const char* partial = search.PartialResult(2);
    if (c.partial) {
      ASSERT_NE(partial, nullptr);
      EXPECT_STREQ(partial, c.partial);
    } else {
      EXPECT_EQ(partial, nullptr) << partial;
    }
    EXPECT_EQ(search.TrailingSilenceFrames(), c.trailing);
    int position = c.position;
    EXPECT_EQ(search.AdvanceWordBoundary(c.step, &position), c.moved);
    EXPECT_EQ(position, c.moved_to);
  }
  // The non-silence frames of the final path: the word alone.
  SearchState search;
  Start(&search, false);
  ASSERT_NE(search.DecodeFrames(&table, 0, table.frame_count(), true), nullptr);
  EXPECT_EQ(NonSilenceFrames(*search.results()[0]), 18);
}

}  // namespace
}  // namespace mirabel
