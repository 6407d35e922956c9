// The scoring stages of keyword spotting on crafted word records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_utils.h"
#include "lexicon/kws_score.h"

namespace mirabel {
namespace {

// Makes a word record as the decoder would deliver it, with times in frames. Each phone is an (id,
// score) pair and gets a name such as "p3" from its id. The list has to fit into w.phones, as
// nothing here checks its length.
WordRecord Word(const char* text, int ref, int start, int end, int score,
                std::vector<std::pair<int, int>> phones = {}) {
  WordRecord w;
  CopyText(w.text, sizeof w.text, text);
  w.ref_index = ref;
  w.start = start;
  w.end = end;
  w.score = score;
  for (const auto& p : phones) {
    PhoneScore& s = w.phones[w.phone_count++];
    s.id = p.first;
    CopyText(s.name, sizeof s.name, ("p" + std::to_string(p.first)).c_str());
    s.score = p.second;
  }
  return w;
}

// A tag_match of 1 means the spoken label fits the content, 0 that another label was spoken, and
// -1 that nothing can be said. A for D gives 0 at a score of 80 but -1 at 59, so a weakly scored
// label doesn't count against the content.
TEST(KwsScore, SpokenLabelSetsTagMatchWithBAndDEqual) {
  struct Case {
    const char* spoken;
    const char* label;
    int score;
    int tag_match;
  } kCases[] = {
      {"D", "D", 80, 1}, {"B", "D", 80, 1}, {"D", "B", 80, 1},
      {"A", "D", 80, 0}, {"A", "D", 59, -1}, {"A", "", 80, -1},
  };
  for (const Case& c : kCases) {
    std::vector<WordRecord> r = {Word(c.spoken, kKwsLabelRef, 0, 9, c.score),
                                 Word("AM", 0, 10, 29, 80), Word("OU", 1, 30, 49, 80)};
    KwsContent content;
    content.label = c.label;
    content.words = {"AM", "OU"};
    // Alignment counts the label with the two words, hence 3. KwsAfterAlignment takes it out
    // again, leaving 2, so matched may be compared with the number of content words only after
    // that step.
    content.matched = KwsAlign(&r);
    EXPECT_EQ(content.matched, 3) << "the label before the chain is kept";
    std::string log;
    KwsAfterAlignment(&r, &content, &log);
    EXPECT_EQ(content.tag_match, c.tag_match) << c.spoken << " for " << c.label;
    EXPECT_EQ(content.matched, 2);
    EXPECT_EQ(log, std::string("tag:") + c.spoken + ":" + std::to_string(c.score) + ",");
    EXPECT_EQ(content.good_count, 2);
  }
}

TEST(KwsScore, AlignmentNeedsOrderAndCloseWords) {
  // The gap runs from the end of one word to the start of the next: 311 - 9 = 302 breaks the
  // chain, while 309 - 9 = 300 below is still allowed. A word left out of the chain has its text
  // replaced by "GBG".
  std::vector<WordRecord> far = {Word("AM", 0, 0, 9, 80), Word("OU", 1, 311, 320, 70)};
  EXPECT_EQ(KwsAlign(&far), 1) << "a gap over 300 frames breaks the chain";
  EXPECT_TRUE(far[0].matched);
  EXPECT_STREQ(far[1].text, "GBG");
  std::vector<WordRecord> near = {Word("AM", 0, 0, 9, 80), Word("OU", 1, 309, 320, 70)};
  EXPECT_EQ(KwsAlign(&near), 2);
  // The reference indices must rise along the chain. Here they run 1, 0, so only one word can
  // match, and it is the first one, which has the higher score.
  std::vector<WordRecord> backwards = {Word("OU", 1, 0, 9, 80), Word("AM", 0, 10, 19, 70)};
  EXPECT_EQ(KwsAlign(&backwards), 1);
  EXPECT_TRUE(backwards[0].matched);
}

TEST(KwsScore, TwoWordsMatchedApartGiveTotalOne) {
  std::vector<WordRecord> r = {Word("AM", 0, 0, 19, 90, {{3, 90}, {8, 90}}),
                               Word("GBG", -1, 20, 29, 0),
                               Word("OU", 1, 30, 49, 90, {{6, 90}, {7, 90}})};
  KwsContent c;
  c.words = {"AM", "OU"};
  // The stages depend on each other in this order: alignment marks the words, the next step cleans
  // up the counts, scoring sets the total, and the decision may still change that total.
  c.matched = KwsAlign(&r);
  std::string log, out;
  KwsAfterAlignment(&r, &c, &log);
  KwsScoreContent(&r, &c, 0, &out);
  EXPECT_EQ(c.total, 90) << out;
  // The decision stays 2 although the total falls from 90 to 1. The filler record between the two
  // words is the only difference in structure from the adjacent pair below, which keeps its 90.
  KwsDecide(&c, false, false, 100);
  EXPECT_EQ(c.decision, 2);
  EXPECT_EQ(c.total, 1) << "the two words are not next to each other";

  std::vector<WordRecord> adjacent = {Word("AM", 0, 0, 19, 90, {{3, 90}, {8, 90}}),
                                      Word("OU", 1, 20, 39, 90, {{6, 90}, {7, 90}})};
  KwsContent a;
  a.words = {"AM", "OU"};
  a.matched = KwsAlign(&adjacent);
  KwsAfterAlignment(&adjacent, &a, &log);
  KwsScoreContent(&adjacent, &a, 0, &out);
  KwsDecide(&a, false, false, 100);
  EXPECT_EQ(a.total, 90);
  EXPECT_EQ(a.detail, "AM:90,OU:90,");
}

TEST(KwsScore, OverlapNeedsTheOwnLabelForCompletion) {
  // "I LIKE " is the beginning of the longer key, so hearing it may mean that the other content is
  // still being spoken. Sharing just the word LIKE is no overlap.
  EXPECT_TRUE(KwsKeysOverlap({"I LIKE ", "I LIKE BANANAS "}));
  EXPECT_FALSE(KwsKeysOverlap({"I LIKE ", "YOU LIKE "}));
  // Each call describes a fully matched content that ended at frame 50, judged at frame 100. With
  // overlapping keys it is held back at 0 until its own label has been heard.
  const auto complete = [](bool overlap, int tag_match) {
    KwsContent c;
    c.words = {"I", "LIKE"};
    c.matched = 2;
    c.good_count = 2;
    c.total = 90;
    c.tag_match = tag_match;
    c.last_end = 50;
    KwsDecide(&c, overlap, false, 100);
    return c.decision;
  };
  EXPECT_EQ(complete(false, -1), 2);
  EXPECT_EQ(complete(true, -1), 0);
  EXPECT_EQ(complete(true, 1), 2);
  KwsContent waited;
  waited.words = {"I", "LIKE"};
  waited.matched = 2;
  waited.good_count = 2;
  waited.total = 90;
  waited.last_end = 50;
  // The same overlapping content without a label, judged at 550 and so 500 frames after its end:
  // the waiting is over and the decision becomes 1, not 2.
  KwsDecide(&waited, true, false, 550);
  EXPECT_EQ(waited.decision, 1);
}

TEST(KwsScore, PreferLongerAndTheCeiling) {
  // The phones 3, 8 of the first content occur in a row inside 5, 3, 8, 6. The longer one has good
  // scores for its additional phones, 80 and 75, so it is lifted to one above the shorter: 102 + 1
  // = 103.
  std::vector<KwsContent> c(2);
  c[0].phone_ids = {3, 8};
  c[0].phone_scores = {90, 90};
  c[0].total = 102;
  c[1].phone_ids = {5, 3, 8, 6};
  c[1].phone_scores = {80, 90, 90, 75};
  c[1].total = 90;
  std::string out;
  KwsPreferLonger(&c, {"am", "i am o"}, &out);
  // The longer one becomes 103, so both drop by 3.
  EXPECT_EQ(c[1].total, 100);
  EXPECT_EQ(c[0].total, 99);
  // The log shows the totals before both are lowered to the ceiling of 100, so it says 103 and 102
  // where the contents end up with 100 and 99.
  EXPECT_NE(out.find("PreferResult: #1:Longer(i am o:103) > #0:Shorter(am:102)"),
            std::string::npos)
      << out;

  std::vector<KwsContent> weak(2);
  weak[0] = c[0];
  weak[0].total = 95;
  weak[1] = c[1];
  weak[1].total = 90;
  // Phone 5 now scores 74, where 75 was still enough for phone 6 above. The longer content isn't
  // lifted and stays at 90, below the 95 of the shorter.
  weak[1].phone_scores = {74, 90, 90, 80};
  KwsPreferLonger(&weak, {"am", "i am o"}, &out);
  EXPECT_EQ(weak[1].total, 90) << "another phone of 74 keeps the longer one";
}

TEST(KwsScore, Selection) {
  const auto content = [](const char* label, int total, int tag, int good, int start, int end) {
    KwsContent c;
    c.label = label;
    c.total = total;
    c.tag_match = tag;
    c.good_count = good;
    c.first_start = start;
    c.last_end = end;
    return c;
  };
  // The table isn't const because KwsSelect lowers the totals of the contents it rejects. Spans 0
  // to 10 and 20 to 30 are apart, while 5 to 30 overlaps 0 to 10 and forces a choice. In the
  // answer case A wins with fewer good words and a lower total, since its label was heard and is
  // the answer.
  struct Case {
    const char* name;
    std::vector<KwsContent> contents;
    const char* answer;
    std::vector<int> selected;
  } kCases[] = {
      {"apart in time both stay", {content("A", 80, -1, 2, 0, 10), content("B", 80, -1, 2, 20, 30)},
       "", {1, 1}},
      {"overlapping: more good words win", {content("A", 80, -1, 1, 0, 10),
                                            content("B", 70, -1, 2, 5, 30)}, "", {0, 1}},
      {"overlapping: equal good words, the higher total", {content("A", 80, -1, 2, 0, 10),
                                                           content("B", 90, -1, 2, 5, 30)},
       "", {0, 1}},
      {"overlapping: the first selected wins", {content("A", 90, -1, 2, 0, 10),
                                                content("B", 90, -1, 2, 5, 30)}, "", {1, 0}},
      {"own label and the answer", {content("A", 80, 1, 1, 0, 10),
                                    content("B", 90, 1, 2, 5, 30)}, "A", {1, 0}},
      {"total 1 takes no part", {content("A", 1, -1, 2, 0, 10), content("B", 70, -1, 1, 5, 30)},
       "", {0, 1}},
  };
  for (Case& c : kCases) {
    EXPECT_EQ(KwsSelect(&c.contents, c.answer), c.selected) << c.name;
    for (size_t k = 0; k < c.selected.size(); ++k) {
      if (!c.selected[k]) {
        // A rejected content ends with total 1, the same value that keeps a content out of the
        // selection.
        EXPECT_EQ(c.contents[k].total, 1) << c.name;
      }
    }
  }
}

TEST(KwsScore, ResultText) {
  // The duration is passed in hundredths of a second, so 312 is written as 3.12. The result is a
  // run of members without enclosing braces, which the caller has to add.
  EXPECT_EQ(KwsFormatResult({0, 1}, {1, 88}, 88, 312, "check:x......"),
            "\"nbest\":[0,1],\"score_list\":[1,88],\"best_score\":88,\"speech_duration\":3.12,"
            "\"log\":\"check:x......\"");
}

}  // namespace
}  // namespace mirabel
