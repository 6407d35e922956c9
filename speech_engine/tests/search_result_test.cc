// Confidence of search results from their segments: the per-segment table,
// the weighted word groups, the rewritten leading value and the segments of
// no frames.
#include "search/search_result.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/counted_alloc.h"

namespace mirabel {
namespace {

// Both frame bounds are inclusive: 5 to 14 is 10 frames, and 5 to 4 is none.
struct Seg {
  const char* text;
  int first, last, score, offset;
  bool core;
};

// The caller owns the result and must hand it to FreeSearchResult. Confidence fields are not
// filled in here; the tests expect 1.0 on segments that scoring passes over.
SearchResult* Make(const std::string& text, const std::vector<Seg>& segments) {
  SearchResult* r = NewSearchResult();
  std::snprintf(r->text, sizeof r->text, "%s", text.c_str());
  for (const Seg& s : segments) {
    PathSegment* p = AppendSegment(r);
    std::snprintf(p->text, sizeof p->text, "%s", s.text);
    p->first_frame = static_cast<int16_t>(s.first);
    p->last_frame = static_cast<int16_t>(s.last);
    p->score = s.score;
    p->entry_offset = s.offset;
    p->core = s.core;
  }
  return r;
}

// Averages from -850 to -600 span the confidences 0.22 to 0.98.
// WordGroupsWeighCoreWordsAndMergeSilence repeats these four numbers in its own formula and the
// table below is worked out from them, so a change here has to reach both.
float Confidence(SearchResult* r) {
  return ScoreToConfidence(r, -850.0f, -600.0f, 0.22f, 0.98f);
}

// The expected values lie on a line of slope 0.76 / 250 = 0.00304, lowered by 0.02 and then
// clamped. For -700 that is -2.128 + 2.784 = 0.656. The lowering moves the upper clamp from -600
// to just below -593: -593 gives 0.98128, cut to 0.98, while -594 gives 0.97824.
TEST(SearchResult, SegmentConfidenceTable) {
  struct Case {
    // Stored as a segment score of average * 10 - 300; removing the -300 offset and dividing by
    // the 10 frames gives it back, so -700 is stored as -7300.
    int average;  // per frame, after the entry offset
    float confidence;
  } const kCases[] = {{-593, 0.98f},  {-500, 0.98f}, {-594, 0.97824f},
                      {-700, 0.656f}, {-844, 0.22f}, {-900, 0.22f}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.average);
    // The path start, then a word of 10 frames with an entry offset of -300.
    SearchResult* r = Make("1.00 0 w ", {{"", 0, 4, -1000, 0, false},
                                         {"w", 5, 14, c.average * 10 - 300, -300, false}});
    const float overall = Confidence(r);
    EXPECT_NEAR(r->segments[1].confidence, c.confidence, 1e-4);
    EXPECT_NEAR(overall, c.confidence, 1e-4);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.2f 0 w ", c.confidence);
    EXPECT_STREQ(r->text, expected);
    EXPECT_FLOAT_EQ(r->segments[0].confidence, 1.0f) << "the path start is skipped";
    FreeSearchResult(r);
  }
}

TEST(SearchResult, WordGroupsWeighCoreWordsAndMergeSilence) {
  // sil (merged into "a"), a: -700/frame over 10 frames plus silence
  // -600/frame over 10; b (core, weight 1.5): -800/frame over 20.
  SearchResult* r = Make("1.00 3 [b。] a b ", {{"", 0, 0, 0, 0, false},
                                               {"sil", 1, 10, -6000, 0, false},
                                               {"", 11, 15, -3500, 0, false},
                                               {"a", 16, 20, -3500, 0, false},
                                               {"b", 21, 40, -16000, 0, true}});
  const float e = (0.98f - 0.22f) / (-600.0f - -850.0f);
  const float f = 0.98f - e * -600.0f - 0.02f;
  // Group a: net -13000 over 20 frames; group b: -16000 over 20 at 1.5.
  const int sum_scores = static_cast<int>(-13000.0f + -16000.0f * 1.5f);  // -37000
  // The weight of 1.5 applies to frames as well as scores, so b's 20 frames enter as 30.
  const float sum_frames = 20.0f + 30.0f;
  const int sum_averages = static_cast<int>(-650.0f + -800.0f * 1.5f);  // -1850
  // Half comes from the mean of the group averages, -1850 / 2.5 = -740, and half from the mean
  // over frames, -37000 / 50 = -740. They agree because both groups hold 20 frames, so the mix is
  // -740 and the confidence 0.5344, printed as 0.53.
  const int mixed = static_cast<int>(static_cast<int>(sum_averages / 2.5f) * 0.5f +
                                     static_cast<int>(sum_scores / sum_frames) * 0.5f);
  const float expected = std::max(0.22f, std::min(0.98f, mixed * e + f));
  EXPECT_NEAR(Confidence(r), expected, 1e-6);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f 3 [b。] a b ", expected);
  EXPECT_STREQ(r->text, text);
  // The path start, the unlabelled segment and both words count, 31 frames in all; the 10 of sil
  // do not.
  EXPECT_EQ(NonSilenceFrames(*r), 1 + 5 + 5 + 20);
  FreeSearchResult(r);
}

TEST(SearchResult, SilenceOnlyAndEmptySegmentsKeepTheLeadingValue) {
  SearchResult* r = Make("1.00 7 sil sil:GBG ", {{"", 0, 0, 0, 0, false},
                                                 {"sil", 1, 10, -5000, 0, false},
                                                 {"sil:GBG", 11, 20, -5000, 0, false}});
  EXPECT_FLOAT_EQ(Confidence(r), 1.0f);
  EXPECT_STREQ(r->text, "1.00 7 sil sil:GBG ");
  EXPECT_EQ(NonSilenceFrames(*r), 1);
  FreeSearchResult(r);
  // A word whose segments hold no frames divides by nothing.
  r = Make("1.00 0 w ", {{"", 0, 4, 0, 0, false}, {"w", 5, 4, -600, 0, false}});
  EXPECT_FLOAT_EQ(Confidence(r), 1.0f);
  EXPECT_FLOAT_EQ(r->segments[1].confidence, 1.0f);
  EXPECT_STREQ(r->text, "1.00 0 w ");
  FreeSearchResult(r);
}

TEST(SearchResult, EqualTextsKeepTheBetterPath) {
  ResetAllocStats();
  struct Taken {
    const char* text;
    int path_score;
  } const kTaken[] = {{"0.98 0 a b ", -5000},
                      {"0.98 0 a ", -4000},
                      {"0.98 0 a b ", -4500},
                      {"0.97 0 a b ", -3000},
                      {"0.98 0 a ", -4000}};
  std::vector<SearchResult*> results;
  for (const Taken& t : kTaken) {
    results.push_back(NewSearchResult());
    std::snprintf(results.back()->text, kResultTextSize, "%s", t.text);
    results.back()->score_sum = t.path_score;
  }
  // Saved before the call because KeepBestResults reorders the array; the pointer tells apart two
  // results of equal text and score.
  SearchResult* later_equal = results[4];
  ASSERT_EQ(KeepBestResults(results.data(), static_cast<int>(results.size())), 3);
  // Highest path score first; the confidence belongs to the whole text.
  EXPECT_STREQ(results[0]->text, "0.97 0 a b ");
  EXPECT_STREQ(results[1]->text, "0.98 0 a ");
  EXPECT_EQ(results[1], later_equal) << "the later of two equal paths stays";
  EXPECT_STREQ(results[2]->text, "0.98 0 a b ");
  EXPECT_EQ(results[2]->score_sum, -4500);
  EXPECT_EQ(results[3], nullptr);
  for (int i = 0; i < 3; ++i)
    FreeSearchResult(results[i]);
  const AllocStats s = GetAllocStats();
  // Only three results are freed above, so the counts balance only if KeepBestResults freed the
  // two duplicates itself.
  EXPECT_EQ(s.alloc_count, s.free_count);
}

// A single FreeSearchResult has to give back whatever the 100 appends allocated.
TEST(SearchResult, SegmentsGrowAndAreReturned) {
  ResetAllocStats();
  SearchResult* r = NewSearchResult();
  for (int i = 0; i < 100; ++i)
    ASSERT_NE(AppendSegment(r), nullptr);
  EXPECT_EQ(r->segment_count, 100);
  FreeSearchResult(r);
  const AllocStats s = GetAllocStats();
  EXPECT_EQ(s.alloc_count, s.free_count);
}

}  // namespace
}  // namespace mirabel
