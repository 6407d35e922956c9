// The recognition decoder and the multi-search decoder on the toy pack:
// synthesised words end to end, the decode step's waiting answer, no
// allocations after the first reset, and equal frames for every search.
#include "decoder/decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "decoder/recognition_text.h"
#include "decoder/vad_values.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/hmm_map.h"
#include "search/net.h"
#include "scripted_vad.h"
#include "test_util.h"
#include "toy_pack_fixture.h"

namespace mirabel {
namespace {

using mirabel_test::ScriptedVad;

// Loads the dictionary, then the map, which needs the dictionary's phones, then the net, which is
// given pointers to both. A failed assertion in SetUp keeps the test body from running.
class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
    mirabel_test::StdoutCapture quiet;
    ASSERT_TRUE(dict_.Read(mirabel_test::ToySection("f_5_assess").c_str()));
    ASSERT_TRUE(map_.Read(mirabel_test::ToySection("f_3_assess").c_str(),
                          mirabel_test::ToySection("f_4_assess").c_str(), dict_.phones(), 3));
    net_.SetModels(&map_, &dict_.phones(), &dict_, nullptr);
    ASSERT_GT(net_.BuildNet(-1, mirabel_test::ToySection("f_1_assess").c_str()), 0);
  }

  // Silence, the phones, silence.
  static std::vector<int16_t> Sentence(const std::vector<const char*>& phones) {
    // Two phones give 0.6 + 0.3 + 0.8 = 1.7 s, or 27200 samples at 16 kHz.
    std::vector<packtool::ToySegment> segments = {{"sil", 0.6, 0}};
    for (const char* p : phones)
      segments.push_back({p, 0.15, 4000});
    segments.push_back({"sil", 0.8, 0});
    return packtool::ToyRecording(segments, 40.0, 7);
  }
  // Feeds in pieces of varied size and runs a decode step after each.
  template <typename D>
  static int FeedAll(D* decoder, const std::vector<int16_t>& samples) {
    // The sizes repeat after five pieces, so 27200 samples go in as seven, and the seventh carries
    // last.
    const int pieces[] = {1600, 8000, 3200, 4000, 800};
    int code = -1;
    size_t at = 0;
    for (int i = 0; at < samples.size(); ++i) {
      const size_t n = std::min<size_t>(pieces[i % 5], samples.size() - at);
      const bool last = at + n == samples.size();
      EXPECT_EQ(decoder->Feed(samples.data() + at, static_cast<int>(n), last), 0);
      at += n;
      code = decoder->DecodeStep();
      // A negative code means that the step wants more audio. Zero or more ends the utterance, and
      // any samples left are not fed.
      if (code >= 0)
        break;
    }
    return code;
  }
  // Drops the first two fields: "0.98 0 sil am sil " becomes "sil am sil ". With only one blank
  // the second find gives npos, npos + 1 wraps to 0 and the text comes back whole.
  static std::string Words(const char* text) {
    std::string t = text ? text : "";
    const size_t gram = t.find(' ');
    return gram == std::string::npos ? t : t.substr(t.find(' ', gram + 1) + 1);
  }

  // Members are destroyed in reverse order, so net_ goes before the map and dictionary it points
  // to.
  PRONDICT dict_;
  HMMMap map_;
  NET net_;
};

TEST_F(DecoderTest, SynthesisedWordsAreRecognised) {
  const struct {
    std::vector<const char*> phones;
    const char* words;
  } cases[] = {
      {{"a", "m"}, "sil am sil "},
      {{"m", "o"}, "sil mo sil "},
      {{"o", "u"}, "sil ou sil "},
  };
  // One decoder serves all three cases, so Reset must also clear the finished state, in which Feed
  // answers -2.
  Decoder decoder;
  ASSERT_TRUE(decoder.SetUp(nullptr, &map_, &net_, 3000, 30000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    ASSERT_TRUE(decoder.Reset());
    const int count = FeedAll(&decoder, Sentence(c.phones));
    ASSERT_GE(count, 1);
    EXPECT_EQ(Words(decoder.text()), c.words) << decoder.text();
    EXPECT_TRUE(decoder.finished());
    EXPECT_EQ(decoder.Feed(Sentence(c.phones).data(), 100, true), -2);
  }
}

TEST_F(DecoderTest, StepWaitsForFramesWithTheReadyFlag) {
  // Declared before the decoder, which gets its address, so that it is destroyed later.
  ScriptedVad vad;
  Decoder decoder;
  ASSERT_TRUE(decoder.SetUp(&vad, &map_, &net_, 3000, 30000));
  ASSERT_TRUE(decoder.Reset());
  const std::vector<int16_t> samples = Sentence({"a", "m"});
  // Before the speech start nothing is decoded.
  ASSERT_EQ(decoder.Feed(samples.data(), 800, false), 0);
  EXPECT_EQ(decoder.DecodeStep(), -1);
  vad.s = 0;
  // A chunk needs 32 frames plus 9 of context: short of 41 frames fed the
  // step decodes nothing and says so with the ready flag.
  bool decoded = false;
  // Feeding 160 samples, one frame shift, at a time lets the check meet the frame counts on both
  // sides of the limit. At 40 frames nothing is decoded; at 41 the formula gives 32 * ((41 - 9) /
  // 32) = 32.
  for (size_t at = 800; !decoded && at + 160 <= samples.size(); at += 160) {
    ASSERT_EQ(decoder.Feed(samples.data() + at, 160, false), 0);
    const int fed = decoder.audio().frames_fed();
    EXPECT_EQ(decoder.DecodeStep(), -1);
    EXPECT_TRUE(decoder.ready());
    EXPECT_EQ(decoder.audio().frames_decoded(), fed < 41 ? 0 : 32 * ((fed - 9) / 32)) << fed;
    decoded = fed >= 41;
  }
  // Fails if the samples ran out before 41 frames were reached, in which case the loop would have
  // tested only the waiting answer.
  EXPECT_TRUE(decoded);
}

TEST_F(DecoderTest, ResetsHoldTheSameRecordsFromTheSecondOn) {
  Decoder decoder;
  ASSERT_TRUE(decoder.SetUp(nullptr, &map_, &net_, 3000, 30000));
  const std::vector<int16_t> samples = Sentence({"a", "m"});
  // Counts the blocks currently live, whatever was allocated and freed in between.
  const auto outstanding = [] {
    const AllocStats s = GetAllocStats();
    return s.alloc_count - s.free_count;
  };
  ASSERT_TRUE(decoder.Reset());
  ASSERT_GE(FeedAll(&decoder, samples), 1);
  ASSERT_TRUE(decoder.Reset());
  // The baseline is taken after one full utterance and a second Reset, because blocks obtained
  // during the first utterance may be kept for reuse. It need not be zero; it only must not change
  // from round to round.
  const int32_t held = outstanding();
  for (int round = 0; round < 2; ++round) {
    ASSERT_GE(FeedAll(&decoder, samples), 1);
    ASSERT_TRUE(decoder.Reset());
    EXPECT_EQ(outstanding(), held) << round;
  }
}

TEST_F(DecoderTest, EverySearchOfAMultiSearchDecoderSeesTheSameFrames) {
  const std::vector<int16_t> samples = Sentence({"m", "a"});
  // Gives the reference text. It uses the same 500 and 15000 as the two searches below; with other
  // values the texts could differ for reasons unrelated to the frames.
  Decoder single;
  ASSERT_TRUE(single.SetUp(nullptr, &map_, &net_, 500, 15000));
  ASSERT_TRUE(single.Reset());
  ASSERT_GE(FeedAll(&single, samples), 1);
  MultiSearchDecoder multi;
  ASSERT_TRUE(multi.SetUp(nullptr, &map_, 2));
  // The searches are initialised one by one between SetUp and Reset, and here they share one net.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(multi.search(i).Init(&net_, 500, 15000));
  ASSERT_TRUE(multi.Reset());
  // This decoder's step reports the end with 0 and not with a result count, so the results are
  // read from each search.
  EXPECT_EQ(FeedAll(&multi, samples), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_GE(multi.search(i).result_count(), 1) << i;
    EXPECT_STREQ(multi.search(i).results()[0]->text, single.text()) << i;
  }
  // Once the utterance has ended, a further step answers -2 until a Reset.
  EXPECT_EQ(multi.DecodeStep(), -2);
}

// Follows a decoder text through both calls. In the first case the bracket, what stands before it
// and the "sil" at either end are dropped, and "A B" comes out as "a b ". A text without words is
// passed on as null and gives an empty string in the list.
TEST(RecognitionText, WordsAndResultForms) {
  const struct {
    const char* text;
    bool has_words;
    const char* result;
  } cases[] = {
      {"0.98 0 [AB] sil A B sil ", true, "\"nbest\":[\"a b \"],\"speech_duration\":1.50"},
      // Without "sil " after the bracket the whole rest is taken.
      {"0.98 0 [x] Hello World ", true, "\"nbest\":[\" hello world \"],\"speech_duration\":1.50"},
      {"1.00 sil", false, "\"nbest\":[\"\"],\"speech_duration\":1.50"},
      // Quotes, backslashes and control characters are escaped.
      {"0.5 0 [q] sil say \"hi\"\\\x01 sil ", true,
       "\"nbest\":[\"say \\\"hi\\\"\\\\\\u0001 \"],\"speech_duration\":1.50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char words[256];
    EXPECT_EQ(RecognitionWords(c.text, words, sizeof words), c.has_words);
    char out[10000];
    FormatRecognitionResult(c.has_words ? words : nullptr, 1.5, out, sizeof out);
    EXPECT_STREQ(out, c.result);
  }
}

TEST(RecognitionText, LongWordsAreCutAtABlankWithinTheLimit) {
  // Each repeat has 6 characters, or 7 once the quote is escaped. The 2000 repeats thus need 14000
  // characters, more than the output buffer holds.
  std::string words;
  while (words.size() < 12000)
    words += "word\" ";
  char out[10000];
  FormatRecognitionResult(words.c_str(), 2.0, out, sizeof out);
  const std::string result = out;
  EXPECT_LT(result.size(), sizeof out);
  // The cut must leave room for this ending, or the result would no longer be well formed.
  const std::string tail = "\"],\"speech_duration\":2.00";
  // Keeps the subtraction below from wrapping around when the result is too short.
  ASSERT_GT(result.size(), tail.size());
  EXPECT_EQ(result.substr(result.size() - tail.size()), tail);
  // Whole escaped words only.
  EXPECT_EQ(result.substr(result.size() - tail.size() - 7, 7), "word\\\" ");
}

}  // namespace
}  // namespace mirabel
