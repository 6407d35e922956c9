// A small search fixture: the toy pack's assess lexicon and maps with a user
// lexicon of a few words, grammars parsed from text and score tables written
// by hand as runs of phones.
#ifndef SPEECH_ENGINE_TESTS_SEARCH_FIXTURE_H_
#define SPEECH_ENGINE_TESTS_SEARCH_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/engine_log.h"
#include "decoder/score_reader.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/hmm_map.h"
#include "search/net.h"
#include "search/search_state.h"
#include "test_util.h"
#include "tools/packtool/user_writer.h"
#include "toy_pack_fixture.h"

namespace mirabel {
namespace search_test {

constexpr int kGood = -100;
constexpr int kBad = -3000;

// Scores from a script of phone runs: during a run every state of every
// model of its phone scores kGood, all others kBad.
class TableScorer : public ScoreReader {
 public:
  void AddRun(const std::set<int>& states, int frames) {
    for (int i = 0; i < frames; ++i)
      frames_.push_back(states);
  }
  int frame_count() const { return static_cast<int>(frames_.size()); }
  int Score(int state, int frame) override {
    if (frame < 0 || frame >= frame_count())
      return kNoScoreFrame;
    const int s = frames_[frame].count(state) ? kGood : kBad;
    best_ = std::max(best_, s);
    best_ordinary_ = std::max(best_ordinary_, s);
    return s;
  }
  // With a special state: the blank rule of the decoders' lookup.
  int TwoStateScore(int state, int frame, int8_t* flag) override {
    if (special_ < 0 || *flag == -1)
      return Score(state, frame);
    const int blank = Score(special_, frame);
    if (*flag)
      return blank;
    const int own = Score(state, frame);
    if (own >= blank)
      return own;
    *flag = 1;
    return blank;
  }
  int special_state() const override { return special_; }
  void set_special_state(int state) { special_ = state; }
  int best_score() const override { return best_; }
  int best_ordinary_score() const override { return best_ordinary_; }
  void ClearBestScores() override { best_ = best_ordinary_ = kNoScore; }

 private:
  std::vector<std::set<int>> frames_;
  int special_ = -1;
  int best_ = kNoScore;
  int best_ordinary_ = kNoScore;
};

// Every record of a pool is either handed out or free.
inline int HeldRecords(const Pool& p) {
  int blocks = 0;
  for (PoolBlock* b = p.head; b; b = b->next)
    ++blocks;
  return blocks * p.n - ((p.n - p.index) + p.available);
}

class SearchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
    std::string user;
    ASSERT_TRUE(packtool::BuildUserSection(
        {{"x1", "a m o"}, {"x3", "e m o"}, {"y1", "a m o u"}, {"p1", "a m o"}, {"p2", "a m o"},
         {"p3", "a m o"}, {"p4", "a m o"}, {"p5", "a m o"}, {"p6", "a m o"}}, &user, &error))
        << error;
    mirabel_test::WriteAll(dir_.File("user"), user);
    mirabel_test::StdoutCapture quiet;
    ASSERT_TRUE(dict_.Read(mirabel_test::ToySection("f_5_assess").c_str()));
    ASSERT_TRUE(user_.Read(dir_.File("user").c_str()));
    ASSERT_TRUE(map_.Read(mirabel_test::ToySection("f_3_assess").c_str(),
                          mirabel_test::ToySection("f_4_assess").c_str(), dict_.phones(), 3));
    net_.SetModels(&map_, &dict_.phones(), &dict_, &user_);
  }
  void TearDown() override { SetEngineLogLevel(0); }

  void Parse(const std::string& text, int tree = -1) {
    mirabel_test::StdoutCapture quiet;
    net_.ParseGrammar(tree, text.c_str());
  }
  // Every state id of the phone in any context.
  std::set<int> States(const char* phone) {
    std::set<int> ids;
    const int c = FindPhone(dict_.phones(), phone);
    for (int l = 1; l < dict_.phones().count; ++l) {
      for (int r = 1; r < dict_.phones().count; ++r) {
        for (int s = 0; s < map_.states_per_phone(); ++s) {
          const int id = map_.GetPdf(l, c, r, s);
          if (id >= 0)
            ids.insert(id);
        }
      }
    }
    return ids;
  }
  // Silence, the phones of a word, silence.
  TableScorer Sentence(const std::vector<const char*>& phones, int per_phone = 6) {
    TableScorer t;
    t.AddRun(States("sil"), 12);
    for (const char* p : phones)
      t.AddRun(States(p), per_phone);
    t.AddRun(States("sil"), 20);
    return t;
  }
  std::string Decode(SearchState* search, TableScorer* table, int* count = nullptr) {
    SearchResult** r = search->DecodeFrames(table, 0, table->frame_count(), true);
    if (count)
      *count = search->result_count();
    if (!r || search->result_count() < 1)
      return "";
    return r[0]->text;
  }

  mirabel_test::TempDir dir_;
  PRONDICT dict_;
  USER user_;
  HMMMap map_;
  NET net_;
};

}  // namespace search_test
}  // namespace mirabel

#endif  // SPEECH_ENGINE_TESTS_SEARCH_FIXTURE_H_
