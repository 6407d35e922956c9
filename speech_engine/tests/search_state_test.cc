// The decoder search on small grammars with hand-written score tables: the
// recognised path, determinism across resets and pool sizes, balanced pools,
// tree selection, the stop test and the refusal of a stale search.
#include "search/search_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "search_fixture.h"
#include "test_util.h"

namespace mirabel {
namespace {

using search_test::HeldRecords;
using search_test::kBad;
using search_test::kGood;
using search_test::TableScorer;

class SearchStateTest : public search_test::SearchFixture {};

constexpr char kGrammar[] = "$SIL = sil ;\n$W = x1 |\n x3 |\n y1 ;\n##\nNET_TREE_ID 0\n( $SIL $W $SIL )\n";

TEST_F(SearchStateTest, FindsTheWordOfTheTable) {
  Parse(kGrammar);
  const struct {
    std::vector<const char*> phones;
    const char* word;
  } cases[] = {
      {{"a", "m", "o"}, "x1"},
      {{"e", "m", "o"}, "x3"},
      {{"a", "m", "o", "u"}, "y1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    SearchState search;
    ASSERT_TRUE(search.Init(&net_, 3000, 30000));
    ASSERT_TRUE(search.Reset());
    TableScorer table = Sentence(c.phones);
    const std::string text = Decode(&search, &table);
    EXPECT_EQ(text.substr(text.find(' ') + 1), std::string("0 sil ") + c.word + " sil ");
    const SearchResult* best = search.results()[0];
    // Segments follow each other without gaps and their scores add up.
    int sum = 0;
    for (int i = 0; i < best->segment_count; ++i) {
      const PathSegment& s = best->segments[i];
      EXPECT_EQ(s.first_frame, i ? best->segments[i - 1].last_frame + 1 : 0);
      sum += s.score;
    }
    EXPECT_EQ(sum, best->score_sum);
    // Every frame scores kGood on the path but one: the word's tail model
    // ends in the short-pause state, which the table scores kBad. Each
    // instance after the first adds the slot-entry offset (-500), and the two
    // word entries (the word's labelled node and the closing silence) the
    // word-entry penalty (-600); within a word the offset is 0 after a reset.
    const int instances = best->segment_count;
    EXPECT_EQ(best->score_sum, (table.frame_count() - 1) * kGood + kBad + (instances - 1) * -500 +
                                   2 * -600);
    EXPECT_EQ(best->offset_sum, (instances - 1) * -500);
    EXPECT_EQ(best->segments[best->segment_count - 1].last_frame, table.frame_count() - 1);
  }
}

TEST_F(SearchStateTest, TinyActiveLimitKeepsTheClearBestPath) {
  Parse(kGrammar);
  SearchState search;
  ASSERT_TRUE(search.Init(&net_, 4, 3000));
  ASSERT_TRUE(search.Reset());
  TableScorer table = Sentence({"a", "m", "o", "u"});
  const std::string text = Decode(&search, &table);
  EXPECT_EQ(text.substr(text.find(' ') + 1), "0 sil y1 sil ");
}

TEST_F(SearchStateTest, SpecialStateStandsInWhereItScoresBetter) {
  Parse(kGrammar);
  // A state of no phone of the words plays the blank: it scores kGood in
  // the frames between the phones, where every real state scores kBad.
  const std::set<int> used = [&] {
    std::set<int> all;
    for (const char* p : {"sil", "a", "m", "o", "u", "e"})
      for (int id : States(p))
        all.insert(id);
    return all;
  }();
  int blank = 0;
  while (used.count(blank))
    ++blank;
  TableScorer table;
  table.AddRun(States("sil"), 12);
  for (const char* p : {"a", "m", "o"}) {
    table.AddRun(States(p), 5);
    table.AddRun({blank}, 2);
  }
  table.AddRun(States("sil"), 20);
  table.set_special_state(blank);
  SearchState search;
  ASSERT_TRUE(search.Init(&net_, 3000, 30000));
  ASSERT_TRUE(search.Reset());
  const std::string text = Decode(&search, &table);
  EXPECT_EQ(text.substr(text.find(' ') + 1), "0 sil x1 sil ");
  // Every frame scores kGood: in the blank frames the tokens switch to the
  // special state, the tail model's short pause included, which costs a bad
  // frame without blanks.
  const SearchResult* best = search.results()[0];
  EXPECT_EQ(best->score_sum,
            table.frame_count() * kGood + (best->segment_count - 1) * -500 + 2 * -600);
}

TEST_F(SearchStateTest, SameInputSameResultAcrossResetsAndPoolSizes) {
  Parse(kGrammar);
  TableScorer table = Sentence({"a", "m", "o", "u"});
  SearchState search;
  ASSERT_TRUE(search.Init(&net_, 3000, 30000));
  ASSERT_TRUE(search.Reset());
  const std::string first = Decode(&search, &table);
  ASSERT_FALSE(first.empty());
  const float score = search.results()[0]->score;
  ASSERT_TRUE(search.Reset());
  EXPECT_EQ(Decode(&search, &table), first);
  EXPECT_EQ(search.results()[0]->score, score);

  // Tiny blocks: every refill goes through the reclaim scan.
  SearchState small;
  ASSERT_TRUE(small.Init(&net_, 3000, 30000, SearchPoolSizes{8, 4}));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(small.Reset());
    EXPECT_EQ(Decode(&small, &table), first);
  }
}

TEST_F(SearchStateTest, PoolsAreBalancedAfterResetAndRelease) {
  Parse(kGrammar);
  TableScorer table = Sentence({"a", "m", "o"});
  SearchState search;
  ASSERT_TRUE(search.Init(&net_, 3000, 30000));
  ASSERT_TRUE(search.Reset());
  // Stop half-way, with live instances and histories.
  EXPECT_EQ(search.DecodeFrames(&table, 0, 20, false), nullptr);
  EXPECT_GT(HeldRecords(search.pools().pool(kTokenKind)), 0);
  ASSERT_TRUE(search.Reset());
  for (int kind = 0; kind < kPooledKindCount; ++kind)
    EXPECT_EQ(HeldRecords(search.pools().pool(kind)), 0) << kind;
  Decode(&search, &table);
  const long before = GetAllocStats().alloc_count - GetAllocStats().free_count;
  search.Release();
  const long after = GetAllocStats().alloc_count - GetAllocStats().free_count;
  EXPECT_LT(after, before);
  EXPECT_EQ(search.pools().pool(kTokenKind).head, nullptr);
}

// Reset puts back the beams, offsets and penalties it owns and keeps what the
// caller set before it: assessment and keyword spotting set the list sizes,
// the mode, the slot-entry offset and the stable limit, then reset.
TEST_F(SearchStateTest, ResetKeepsTheCallersSettings) {
  Parse(kGrammar);
  SearchState search;
  ASSERT_TRUE(search.Init(&net_, 500, 15000));
  const struct Case {
    int id;
    float value;
    int after_reset;
  } kCases[] = {
      {kListA, 12, 12},          {kListC, 8, 8},
      {kListB, 12, 12},          {kListD, 8, 8},
      {kSlotEntryOffset, 0, 0},  {kWeightAllowance, 300, 300},
      {kStableLimit, 10000, 10000}, {kLmToLmLimit, 7, 7},
      {kWordPenalty, -1, -600},  {kWithinWordOffset, 99, 0},
      {kWordBeam, 1, 500},       {kWideWordBeam, 1, 650},
      {kBucketOffset, 1, 5000},  {kBucketExtraSpan, 1, 5000},
  };
  for (const Case& c : kCases)
    search.SetParam(c.value, c.id);
  search.SetParam(-1, kModeParam);
  ASSERT_TRUE(search.Reset());
  for (const Case& c : kCases)
    EXPECT_EQ(search.param(c.id), c.after_reset) << c.id;
  EXPECT_EQ(search.mode(), 4);
}

TEST_F(SearchStateTest, SelectTreeKeepsATreeOnce) {
  Parse(kGrammar);
  SearchState search;
  ASSERT_TRUE(search.Init(&net_, 3000, 30000));
  EXPECT_EQ(search.tree_count(), 1);
  EXPECT_EQ(search.SelectTree(2, 1), 2);
  EXPECT_EQ(search.SelectTree(2, 1), 2);
  EXPECT_EQ(search.SelectTree(3, 0), 1);
  EXPECT_EQ(search.tree(0), 3);
}

TEST_F(SearchStateTest, TreeSelectionPicksTheGrammar) {
  Parse("$SIL = sil ;\n$A = x1 ;\n$B = x3 ;\n##\nNET_TREE_ID 0\n( $SIL $A $SIL )\nNET_TREE_ID 1\n"
        "( $SIL $B $SIL )\n");
  TableScorer table = Sentence({"e", "m", "o"});
  SearchState search;
  ASSERT_TRUE(search.Init(&net_, 3000, 30000));
  search.SelectTree(1, 0);
  ASSERT_TRUE(search.Reset());
  const std::string text = Decode(&search, &table);
  EXPECT_NE(text.find(" x3 "), std::string::npos) << text;
}

TEST_F(SearchStateTest, SpeechEndNearFinishesTheFrame) {
  Parse(kGrammar);
  TableScorer table = Sentence({"a", "m", "o"});
  SearchState search;
  ASSERT_TRUE(search.Init(&net_, 3000, 30000));
  ASSERT_TRUE(search.Reset());
  ASSERT_EQ(search.DecodeFrames(&table, 0, 30, false), nullptr);
  search.SetSpeech(2, 33);
  ASSERT_NE(search.DecodeFrames(&table, 30, 10, false), nullptr);
  EXPECT_TRUE(search.finished());
  EXPECT_EQ(search.frame(), 30);
}

TEST_F(SearchStateTest, RebuiltNetworkNeedsAReset) {
  Parse(kGrammar);
  TableScorer table = Sentence({"a", "m", "o"});
  SearchState search;
  ASSERT_TRUE(search.Init(&net_, 3000, 30000));
  ASSERT_TRUE(search.Reset());
  // A new grammar replaces the trees and adds nodes.
  Parse("$X = x3 ;\n##\nNET_TREE_ID 0\n( $SIL $X $SIL )\n");
  SetEngineLogLevel(1);
  std::string printed;
  {
    mirabel_test::StdoutCapture out;
    EXPECT_EQ(search.DecodeFrames(&table, 0, 5, true), nullptr);
    EXPECT_EQ(search.DecodeFrames(&table, 5, 5, true), nullptr);
    printed = out.Finish();
  }
  EXPECT_EQ(printed,
            "VOVU: SERIOUS  SearchState::DecodeFrames: the network was rebuilt, the search is not "
            "reset\n");
  ASSERT_TRUE(search.Reset());
  TableScorer other = Sentence({"e", "m", "o"});
  const std::string text = Decode(&search, &other);
  EXPECT_NE(text.find(" x3 "), std::string::npos) << text;
}

}  // namespace
}  // namespace mirabel

namespace mirabel {
namespace {

TEST_F(SearchStateTest, LanguageModelSlotLoopsOverItsWords) {
  {
    mirabel_test::StdoutCapture quiet;
    const int index = net_.ReadLM(mirabel_test::ToySection("f_a_shurufa").c_str(),
                                  "$ngram_LM_LOOP_CORE");
    ASSERT_EQ(index, 0);
    ASSERT_TRUE(net_.AttachLM(index));
  }
  Parse("$SIL = sil ;\n##\nNET_TREE_ID 0\n( $SIL_LOOP $ngram_LM_LOOP_CORE $SIL_LOOP )\n");
  ASSERT_NE(net_.tree(0), nullptr);
  const struct {
    std::vector<const char*> phones;
    const char* text;
  } cases[] = {
      {{"a", "m"}, "0 [am\xE3\x80\x82] sil am sil "},
      {{"a", "m", "m", "o"}, "0 [ammo\xE3\x80\x82] sil am mo sil "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SearchState search;
    ASSERT_TRUE(search.Init(&net_, 3000, 30000));
    ASSERT_TRUE(search.Reset());
    TableScorer table = Sentence(c.phones, 8);
    const std::string text = Decode(&search, &table);
    EXPECT_EQ(text.substr(text.find(' ') + 1), c.text);
  }
}

}  // namespace
}  // namespace mirabel

namespace mirabel {
namespace {

// Two recognition-sized searches over one network, each on its own thread
// with its own input, give what each gives alone.
TEST_F(SearchStateTest, TwoThreadsGiveWhatEachGivesAlone) {
  Parse(kGrammar);
  TableScorer inputs[2] = {Sentence({"a", "m", "o"}), Sentence({"a", "m", "o", "u"})};
  std::string alone[2];
  for (int i = 0; i < 2; ++i) {
    SearchState search;
    ASSERT_TRUE(search.Init(&net_, 3000, 30000));
    ASSERT_TRUE(search.Reset());
    alone[i] = Decode(&search, &inputs[i]);
    ASSERT_FALSE(alone[i].empty());
  }
  TableScorer copies[2] = {inputs[0], inputs[1]};
  std::string together[2];
  SearchState searches[2];
  for (SearchState& s : searches) {
    ASSERT_TRUE(s.Init(&net_, 3000, 30000));
    ASSERT_TRUE(s.Reset());
  }
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      for (int round = 0; round < 3; ++round) {
        searches[i].Reset();
        SearchResult** r = searches[i].DecodeFrames(&copies[i], 0, copies[i].frame_count(), true);
        together[i] = (r && searches[i].result_count() > 0) ? r[0]->text : "";
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(together[0], alone[0]);
  EXPECT_EQ(together[1], alone[1]);
}

}  // namespace
}  // namespace mirabel
