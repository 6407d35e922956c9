// The scoring stages of assessment on crafted word records.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "lexicon/assess_score.h"
#include "search/search_result.h"
#include "platform/base/json.h"

namespace mirabel {
namespace {

// Builds one record as the stages expect it. End is inclusive, so 0 to 99 means 100 frames. The
// phone list is not checked against the size of the array in the record, so callers must keep it
// short.
WordRecord Word(const char* text, int ref, int start, int end, int score,
                std::vector<std::pair<const char*, int>> phones = {}) {
  WordRecord w;
  CopyText(w.text, sizeof w.text, text);
  w.ref_index = ref;
  // A matched word belongs to sentence 0 and an unmatched one to none, so both indexes are
  // negative together.
  w.sentence_index = ref >= 0 ? 0 : -1;
  w.start = start;
  w.end = end;
  w.score = score;
  for (const auto& p : phones) {
    PhoneScore& s = w.phones[w.phone_count++];
    CopyText(s.name, sizeof s.name, p.first);
    s.score = p.second;
  }
  return w;
}

// The worked rows all subtract 1.7 * 4 * b and drop the fraction. With b = 1.5, the strict weak
// vowel gives 90 - 10.2 = 79.8, stored as 79 and not 80.
TEST(AssessScore, DurationPenalties) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> phones;
    bool strict;
    int score;
    int expected;
  } kCases[] = {
      {"good phones keep the score", {{"B", 90}, {"AA", 90}}, false, 90, 90},
      // b = 1.0: 90 - (0.75 + 0.35 + 0.6) * 4 = 83.2
      {"a phone below 23", {{"B", 20}, {"D", 90}}, false, 90, 83},
      // b = 1.5 + 1.0 (two low in a row, last) = 2.5: 90 - 1.7 * 10 = 73
      {"two low phones in a row", {{"B", 25}, {"D", 20}}, false, 90, 73},
      // vowel below 75: 1.0 without strict, 1.5 with it
      {"weak vowel", {{"B", 90}, {"AA", 70}}, false, 90, 83},
      {"weak vowel, strict", {{"B", 90}, {"AA", 70}}, true, 90, 79},
      {"weak consonant counts only with strict", {{"B", 70}, {"AA", 90}}, false, 90, 90},
      {"weak consonant, strict", {{"B", 70}, {"AA", 90}}, true, 90, 83},
      {"weak Chinese final", {{"b", 90}, {"a_T1", 70}}, false, 90, 83},
      {"below 60 is left alone", {{"B", 10}, {"AA", 10}}, false, 59, 59},
  };
  for (const Case& c : kCases) {
    std::vector<WordRecord> records = {Word("BA", 0, 10, 20, c.score, c.phones)};
    // With no check path, only the phone rules can lower the score; the log is optional too.
    PenaliseDurations(&records, nullptr, c.strict, nullptr);
    EXPECT_EQ(records[0].score, c.expected) << c.name;
  }
}

TEST(AssessScore, CheckPathDifferenceLowersTheScore) {
  // The check path reaches frame 9 at -1000 and frame 19 at -2500; the
  // reference word over frames 10..19 scored word_sum there.
  struct Case {
    bool strict;
    int word_sum;
    int expected;
  } kCases[] = {
      // diff = (-1500 - (-2000)) / 10 = 50: c = 50 x 0.074 - 2.2 = 1.5
      {false, -2000, 88},
      // strict: c = 50 x 0.09 - 2.7 = 1.8
      {true, -2000, 88},
      // diff 400: c = 27.4 capped at 20, strict 33.3 capped at 25
      {false, -5500, 70},
      {true, -5500, 65},
      // diff 30 or less changes nothing
      {false, -1800, 90},
  };
  for (const Case& c : kCases) {
    // Scores belong to one segment and are not running totals: -1000 for frames 1 to 9 and -1500
    // for 10 to 19 make the -2500 reached at frame 19. Only the last segment covers the word.
    PathSegment segments[3] = {};
    segments[0].last_frame = 0;
    segments[1].last_frame = 9;
    segments[1].score = -1000;
    segments[2].last_frame = 19;
    segments[2].score = -1500;
    SearchResult check = {};
    // The result only points at the local array, which therefore has to outlive the call.
    check.segments = segments;
    check.segment_count = 3;
    // Both phones are at 90, so no phone rule applies and any drop comes from the check path. For
    // example, 90 - 1.5 = 88.5 is stored as 88.
    std::vector<WordRecord> records = {Word("BA", 0, 10, 19, 90, {{"B", 90}, {"AA", 90}})};
    records[0].acoustic_sum = c.word_sum;
    std::string log;
    PenaliseDurations(&records, &check, c.strict, &log);
    EXPECT_EQ(records[0].score, c.expected) << c.strict << " " << c.word_sum << " " << log;
    // The entry is expected in every row, including the one whose score stays at 90.
    EXPECT_NE(log.find("check=BA,diff="), std::string::npos);
  }
}

TEST(AssessScore, AlignmentKeepsOrderAndPrefersTheFirstOnTies) {
  // A occurs twice, so the first record has two possible positions and the alignment has to
  // choose.
  const std::vector<std::string> ref = {"A", "B", "A", "C"};
  std::vector<WordRecord> records = {Word("A", 0, 0, 9, 60), Word("C", 0, 10, 19, 60),
                                     Word("B", 0, 20, 29, 60), Word("X", -1, 30, 39, 0)};
  // Has to run first: AlignToReference gets no reference words and works from the candidates
  // stored here.
  FindRefCandidates(&records, ref);
  EXPECT_EQ(records[0].candidates, (std::vector<int>{0, 2}));
  const int matched = AlignToReference(&records, false);
  // A then C (0, 3) or A then B (0, 1): equal sums, the first found wins.
  EXPECT_EQ(matched, 2);
  // A at position 2 followed by C would give the same sum, so this also fixes that the earlier
  // position wins.
  EXPECT_EQ(records[0].ref_index, 0);
  // The record was built with index 0; alignment replaces it with the real position.
  EXPECT_EQ(records[1].ref_index, 3);
  // B at position 1 cannot follow C at position 3. The record stays in its place in the list but
  // loses its text and its index.
  EXPECT_STREQ(records[2].text, "GBG");
  EXPECT_EQ(records[2].ref_index, -1);
}

// The second argument of AlignToReference turns the recite limits on. A to C moves 2 positions and
// both count; A to E moves 4, so only one word remains. D starts at position 3, past the limit of
// 1, and nothing matches.
TEST(AssessScore, ReciteAlignmentLimitsGapsAndStarts) {
  const std::vector<std::string> ref = {"A", "B", "C", "D", "E", "F"};
  struct Case {
    const char* name;
    std::vector<const char*> words;
    int matched;
  } kCases[] = {
      {"gap of two is kept", {"A", "C"}, 2},
      {"gap of four breaks the chain", {"A", "E"}, 1},
      {"a start past position 1 is dropped", {"D", "E"}, 0},
      {"a start at 1 is kept", {"B", "C"}, 2},
  };
  for (const Case& c : kCases) {
    std::vector<WordRecord> records;
    int frame = 0;
    for (const char* w : c.words) {
      // Words follow each other without a pause, and index 0 is only a filler value, so the
      // outcome depends on reference positions alone.
      records.push_back(Word(w, 0, frame, frame + 9, 80));
      frame += 10;
    }
    FindRefCandidates(&records, ref);
    EXPECT_EQ(AlignToReference(&records, true), c.matched) << c.name;
  }
}

TEST(AssessScore, SegmentsAndChoiceStart) {
  SegmentStore store;
  std::vector<WordRecord> first = {Word("A", 0, 5, 10, 80)};
  MergeSegments(&store, &first, true, 3200);
  // 3200 samples at 160 to a frame make 20 frames, by which the next segment is shifted.
  EXPECT_EQ(store.frame_offset, 20);
  std::vector<WordRecord> second = {Word("B", 0, 1, 4, 80)};
  MergeSegments(&store, &second, false, 1600);
  // The saved words are put in front of the new ones, so the caller's vector grows from one record
  // to two.
  ASSERT_EQ(second.size(), 2u);
  EXPECT_STREQ(second[0].text, "A");
  // Local frame 1 plus the offset of 20.
  EXPECT_EQ(second[1].start, 21);
  EXPECT_EQ(store.saved.size(), 1u) << "saved only at a segment end";

  std::vector<WordRecord> records = {Word("A", 0, 0, 9, 80), Word("B", 1, 10, 19, 80),
                                     Word("C", 2, 30, 39, 80), Word("A", 0, 40, 49, 80)};
  // Records before frame 25 stay in the list but lose their match. The decision goes by frame and
  // not by text: the first A is dropped while the A at frame 40 is kept.
  DropBeforeChoiceStart(&records, 25);
  EXPECT_EQ(records[0].ref_index, -1);
  EXPECT_EQ(records[1].ref_index, -1);
  EXPECT_EQ(records[2].ref_index, 2);
  EXPECT_EQ(records[3].ref_index, 0);
}

// A whole sentence is accepted 15 frames after its last word: ending at 29, it passes at 44 and
// fails at 43. A partial one needs 300, so an end at 19 passes at 319. GO alone covers one word of
// three, 33, and is no candidate. The last chunk accepts without waiting, here at frame 20 after
// an end at 19.
TEST(AssessScore, ChoiceSentenceMatching) {
  const std::vector<std::vector<std::string>> sentences = {{"BA", "DI"}, {"GO", "GU", "BA"}};
  struct Case {
    const char* name;
    std::vector<WordRecord> records;
    int frames;
    bool last;
    int expected;
  } kCases[] = {
      {"whole sentence, 15 frames after", {Word("GO", 0, 0, 9, 80), Word("GU", 0, 10, 19, 80),
                                            Word("BA", 0, 20, 29, 80)}, 44, false, 1},
      {"whole sentence, too soon", {Word("GO", 0, 0, 9, 80), Word("GU", 0, 10, 19, 80),
                                     Word("BA", 0, 20, 29, 80)}, 43, false, -1},
      {"partial chain waits 300 frames", {Word("GO", 0, 0, 9, 80), Word("GU", 0, 10, 19, 80)},
       318, false, -1},
      {"partial chain after 300 frames", {Word("GO", 0, 0, 9, 80), Word("GU", 0, 10, 19, 80)},
       319, false, 1},
      {"coverage below 61 is no candidate", {Word("GO", 0, 0, 9, 80)}, 400, true, -1},
      {"scores of 50 do not chain", {Word("BA", 0, 0, 9, 50), Word("DI", 0, 10, 19, 50)}, 400,
       true, -1},
      {"the last chunk accepts", {Word("BA", 0, 0, 9, 80), Word("DI", 0, 10, 19, 80)}, 20, true,
       0},
  };
  // Not const, because ChooseChoiceSentence takes the records by pointer and may clear their
  // matches.
  for (Case& c : kCases) {
    int choice_start = 0, matched = 0;
    EXPECT_EQ(ChooseChoiceSentence(&c.records, sentences, c.frames, c.last, &choice_start,
                                   &matched),
              c.expected)
        << c.name;
  }
  // Two candidates accept the first at once.
  std::vector<WordRecord> both = {Word("BA", 0, 0, 9, 80), Word("GO", 0, 10, 19, 80),
                                  Word("GU", 0, 20, 29, 80)};
  ChoiceChain chain;
  ASSERT_TRUE(MatchChoiceSentence(both, sentences[1], &chain));
  // GO and GU are two words of three: 200 / 3 = 66, with the fraction dropped. That is enough to
  // be a candidate but not a whole sentence.
  EXPECT_EQ(chain.coverage, 66);
  int choice_start = 0, matched = 0;
  // This leaves the second sentence as the only candidate, and a partial one at frame 40 is only
  // 11 frames past its end, far short of 300.
  EXPECT_EQ(ChooseChoiceSentence(&both, {{"BA", "DI"}, {"GO", "GU", "BA"}}, 40, false,
                                 &choice_start, &matched),
            -1)
      << "BA alone covers 50";
  // A fresh list, since the previous call was given the other one to modify.
  std::vector<WordRecord> two = {Word("BA", 0, 0, 9, 80), Word("GO", 0, 10, 19, 80),
                                 Word("GU", 0, 20, 29, 80)};
  EXPECT_EQ(ChooseChoiceSentence(&two, {{"BA", "GO"}, {"GO", "GU", "BA"}}, 40, false,
                                 &choice_start, &matched),
            0);
  // The end frame of GO, the last word of the accepted sentence.
  EXPECT_EQ(choice_start, 19);
  EXPECT_EQ(matched, 2);
  // GU is not in the accepted sentence, so its match is cleared.
  EXPECT_EQ(two[2].ref_index, -1);
}

TEST(AssessScore, WordListPenaltiesAndOneWordRule) {
  WordListOptions o;
  o.matched = 1;
  {
    // Two reference words with one matched: penalty 45.
    std::vector<WordRecord> r = {Word("BA", 0, 0, 99, 90, {{"B", 90}, {"AA", 90}, {"G", 90}})};
    // The sum is score times frames: (90 - 45) * 100 = 4500. The text still shows BA at 90, so the
    // penalty goes into the sum only, and the unread DI is added with 0.
    const WordListTotals t = MakeWordList(&r, {"BA", "DI"}, o, 0, 0, nullptr);
    EXPECT_EQ(t.sum_score, 45 * 100);
    EXPECT_EQ(t.nbest, "BA:90;DI:0");
    EXPECT_EQ(t.mis_wd_num, 2);
    o.filler_mode = 1;
    // MakeWordList works on the records through a pointer, so the second run gets its own copy.
    std::vector<WordRecord> r1 = {Word("BA", 0, 0, 99, 90, {{"B", 90}, {"AA", 90}, {"G", 90}})};
    EXPECT_EQ(MakeWordList(&r1, {"BA", "DI"}, o, 0, 0, nullptr).sum_score, 90 * 100)
        << "penalty only with filler mode 2";
    // Put back because the cases below copy these options.
    o.filler_mode = 2;
  }
  // In these rows K equals the number of filler phones that BA lacks: IY gives 1, IY and UW give
  // 2. The expected scores are then 54 + 15 = 69 and 45 + 10 = 55, while a filler with the same
  // phones costs nothing.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> filler_phones;
    int expected;
  } kCases[] = {
      {"K = 1", {{"B", 90}, {"AA", 90}, {"IY", 90}}, static_cast<int>(90 * 0.6 + 15)},
      {"K = 2", {{"AA", 90}, {"IY", 90}, {"UW", 90}}, static_cast<int>(90 * 0.5 + 10)},
      {"K = 0", {{"B", 90}, {"AA", 90}}, 90},
  };
  for (const Case& c : kCases) {
    WordRecord filler = Word("x_1_BA", 1, 0, 99, 80, c.filler_phones);
    WordListOptions one = o;
    // Only a pointer is stored, so the filler record must live until MakeWordList returns.
    one.filler_word = &filler;
    std::vector<WordRecord> r = {Word("BA", 0, 0, 99, 90, {{"B", 90}, {"AA", 90}})};
    const WordListTotals t = MakeWordList(&r, {"BA"}, one, 0, 0, nullptr);
    // The reduced score is written back into the record itself.
    EXPECT_EQ(r[0].score, c.expected) << c.name;
    EXPECT_TRUE(t.high_flag) << c.name;
  }
}

TEST(AssessScore, WordListTextsAndExtraDuration) {
  WordListOptions o;
  o.list_extra = true;
  o.phone_scores = true;
  o.matched = 2;
  // The last word ends at 29 but starts at 30, which is zero frames with an inclusive end.
  std::vector<WordRecord> r = {Word("BA", 0, 0, 9, 80, {{"B", 70}, {"AA", 90}, {"G", 80}}),
                               Word("GBG", -1, 10, 19, 33),
                               Word("DI", 1, 20, 29, 25, {{"D", 25}, {"IY", 25}, {"G", 25}}),
                               Word("GO", 2, 30, 29, 80, {{"G", 80}})};
  const WordListTotals t = MakeWordList(&r, {"BA", "DI", "GO"}, o, 0, 2, nullptr);
  // An extra entry is joined to the following word with a comma, while reference words are
  // separated by semicolons. GO is listed with 0 and without phones, despite its score of 80,
  // because it has no frames.
  EXPECT_EQ(t.nbest, "BA:80,B:70,AA:90,G:80;GBG:33,DI:25,D:25,IY:25,G:25;GO:0");
  // DI at 25 counts only as extra duration, as does the GBG between matched
  // words; GO has no frames and is left out.
  EXPECT_EQ(t.wd_frm_len, 10);
  // Ten frames of GBG plus ten of DI; the ten frames of BA are the only ones counted as read.
  EXPECT_EQ(t.extra_frm_len, 20);
  EXPECT_EQ(t.wd_num, 2);

  // Texts from the grammar are escaped on their way into the JSON text.
  std::vector<WordRecord> quoted = {Word("Q\"\\", 0, 0, 9, 80)};
  WordListOptions plain;
  plain.matched = 1;
  // The quote and the backslash each gain one backslash, so the three characters of the word
  // become five.
  EXPECT_EQ(MakeWordList(&quoted, {"Q\"\\"}, plain, 0, 0, nullptr).nbest, "Q\\\"\\\\:80");
}

// pron is the sum divided by the frames, 9000 / 100 = 90. For cont, half of the extra frames joins
// the divisor: 53 extra give 100 / 126.5, stored as 79. That single point below 80 takes the total
// from 87 to 85, so these rows sit on either side of a step.
TEST(AssessScore, ReadingScoresAndLevels) {
  struct Case {
    int pron_sum;
    int frames;
    int mis;
    int extra;
    int ref_words;
    int cont;
    int total;
  } kCases[] = {
      {90 * 100, 100, 0, 50, 3, 80, 87},  // 100 / (100 + 25) = 80
      {90 * 100, 100, 0, 53, 3, 79, 85},
      {90 * 100, 100, 0, 53, 1, 79, 90},  // one word: total = pron
  };
  for (const Case& c : kCases) {
    WordListTotals t;
    t.sum_score = c.pron_sum;
    t.wd_frm_len = c.frames;
    t.wd_num = 2;
    t.mis_wd_num = c.mis;
    t.extra_frm_len = c.extra;
    const ReadingScores s = ScoreReading(t, c.ref_words);
    EXPECT_EQ(s.pron, 90);
    EXPECT_EQ(s.cont, c.cont);
    EXPECT_EQ(s.total, c.total);
  }
  // The rows sit at the edges of the bands: 29 and 30 differ by half a level, as do 94 and 95.
  struct Level {
    int total;
    float level;
    int total_after;
  } kLevels[] = {{0, 1.0f, 1}, {29, 1.0f, 29}, {30, 1.5f, 30}, {79, 3.5f, 79},
                 {94, 4.5f, 94}, {95, 5.0f, 95}};
  for (const Level& l : kLevels) {
    // A copy, because LevelOfTotal writes through the pointer: a total of 0 comes back as 1.
    int total = l.total;
    EXPECT_FLOAT_EQ(LevelOfTotal(&total), l.level) << l.total;
    EXPECT_EQ(total, l.total_after);
  }
}

// The rows fix the precedence. A VAD status of 2 gives 1 even on the last chunk, and decision 4
// also wins over the plain end status 6. With choice set, decision 3 gives -30 until the last
// chunk, then 4. On the last chunk a total of 1 with a peak of 1999 gives -4, but a peak of 2000
// or choice mode gives 6.
TEST(AssessScore, StatusTable) {
  struct Case {
    int decision, vad, last, end_point, choice, total, peak, status;
  } kCases[] = {
      {-3, 0, 0, 0, 0, 50, 5000, -30}, {0, 2, 1, 0, 0, 50, 5000, 1},
      {0, 3, 0, 0, 0, 50, 5000, 1},    {0, 1, 0, 1, 0, 50, 5000, 2},
      {3, 0, 0, 0, 0, 90, 5000, 4},    {4, 0, 1, 0, 0, 50, 5000, 4},
      {5, 0, 0, 0, 0, 1, 5000, 5},     {0, 0, 1, 0, 0, 50, 5000, 6},
      {0, 0, 0, 0, 0, 50, 5000, 3},    {3, 0, 0, 0, 1, 90, 5000, -30},
      {3, 0, 1, 0, 1, 90, 5000, 4},    {0, 0, 1, 0, 0, 1, 1999, -4},
      {0, 0, 1, 0, 1, 1, 1999, 6},     {0, 0, 1, 0, 0, 1, 2000, 6},
  };
  for (const Case& c : kCases) {
    StatusInputs in;
    in.decision = c.decision;
    in.vad_status = c.vad;
    in.last = c.last;
    in.end_point = c.end_point;
    in.choice = c.choice;
    in.total = c.total;
    in.peak = c.peak;
    EXPECT_EQ(NormalStatus(in), c.status) << c.decision << " " << c.vad << " " << c.last;
  }
}

TEST(AssessScore, TailCompletion) {
  // Builds words of ten frames in the given reference order. The list must not be empty, because
  // back() is used on the result.
  const auto reading = [](std::vector<int> refs, int last_score) {
    std::vector<WordRecord> r;
    for (size_t i = 0; i < refs.size(); ++i)
      r.push_back(Word("W", refs[i], static_cast<int>(i) * 10, static_cast<int>(i) * 10 + 9, 80));
    // Done before the trailing entry is added, so the score goes to the last matched word.
    r.back().score = last_score;
    // An unmatched entry at the end makes the check look past it to find the last word read.
    r.push_back(Word("GBG", -1, 200, 209, 0));
    return r;
  };
  // Six of seven is 0.857, above the limit of 0.84; six of eight is 0.75. The gap row has enough
  // coverage but lacks position 5, so the reading does not end on the last three words. A full
  // reading is not a tail completion.
  struct Case {
    const char* name;
    std::vector<int> refs;
    int last_score;
    int ref_words;
    bool complete;
  } kCases[] = {
      {"six of seven ending on the last three", {0, 2, 3, 4, 5, 6}, 70, 7, true},
      {"the last word below 70", {0, 2, 3, 4, 5, 6}, 69, 7, false},
      {"six of eight is below 0.84", {0, 2, 3, 5, 6, 7}, 80, 8, false},
      {"a gap before the last word", {0, 1, 2, 3, 4, 6}, 80, 7, false},
      {"all read is not a tail completion", {0, 1, 2, 3}, 80, 4, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(TailComplete(reading(c.refs, c.last_score), static_cast<int>(c.refs.size()),
                           c.ref_words),
              c.complete)
        << c.name;
  }
}

TEST(AssessScore, OversizedResultLosesTheLogThenWholeEntries) {
  ResultFields f;
  // The entries add up to 9789 bytes once the last separator is gone, so dropping the log alone
  // does not make the result fit.
  for (int i = 0; i < 900; ++i)
    f.nbest += "WORD" + std::to_string(i) + ":80;";
  f.nbest.pop_back();
  f.info = "{\"k\":1}";
  f.decode_log = "\"x\":\"" + std::string(3000, 'y') + "\"";
  const std::string text = FormatAssessResult(f);
  // Strictly less, which leaves a byte for the terminator.
  EXPECT_LT(text.size(), static_cast<size_t>(kAssessResultSize));
  EXPECT_NE(text.find("\"decodeLog\":{}"), std::string::npos);
  // The formatter returns members without the enclosing braces, so they are added before parsing.
  const std::string json = "{" + text + "}";
  Json::Value v;
  EXPECT_TRUE(platform::base::ParseJson(json, &v)) << json;
  const size_t end = text.find("\"]");
  // Stops the test here if the end is not found, because the position is used for substr next.
  ASSERT_NE(end, std::string::npos);
  // A cut inside an entry would leave a partial word or score before the closing quote.
  EXPECT_EQ(text.substr(end - 3, 3), ":80") << "cut after a whole entry";

  ResultFields small;
  small.nbest = "A:80";
  small.info = "{\"k\":1}";
  small.decode_log = "\"x\":\"y\"";
  // When everything fits, the log is kept; the formatter supplies the braces around it.
  EXPECT_NE(FormatAssessResult(small).find("\"log\":{\"info\":{\"k\":1},\"decodeLog\":{\"x\":\"y\"}}"),
            std::string::npos);
}

TEST(AssessScore, DecodeLogEntry) {
  // The number in the key is 32000 / 16000 = 2. The entry ends with a comma so that another can
  // follow, and the tabs count in the comparison.
  EXPECT_EQ(DecodeLogEntry(3, 1, 32000, 16000, "A 0 9 80", {80, 90, 83}, -1),
            "\"ret_status\":\"ret=3,retVad=1\",\t\t\t\t\"detailScore_2\":\"A 0 9 80, "
            "pron_socre:80, cont_score:90, total_score:83, newSenIdx:-1\",");
  // A divisor of 0 must give entry 0 and not a division by zero.
  EXPECT_NE(DecodeLogEntry(0, 0, 0, 0, "", {0, 0, 1}, 0).find("detailScore_0"),
            std::string::npos);
}

}  // namespace
}  // namespace mirabel
