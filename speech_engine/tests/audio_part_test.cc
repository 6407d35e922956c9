// The decoders' audio part on the toy model with scripted VAD values: where
// decoding starts, which frames are scored, the edge copies, the cached
// lookups, the frame limit and the allocations after the first reset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "decoder/audio_part.h"
#include "decoder/vad_values.h"
#include "lexicon/prondict.h"
#include "search/hmm_map.h"
#include "scripted_vad.h"
#include "test_util.h"
#include "toy_pack_fixture.h"

namespace mirabel {
namespace {

using mirabel_test::ScriptedVad;

class AudioPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
    mirabel_test::StdoutCapture quiet;
    ASSERT_TRUE(dict_.Read(mirabel_test::ToySection("f_5_assess").c_str()));
    ASSERT_TRUE(map_.Read(mirabel_test::ToySection("f_3_assess").c_str(),
                          mirabel_test::ToySection("f_4_assess").c_str(), dict_.phones(), 3));
    ASSERT_TRUE(audio_.SetUp(&vad_, &map_));
    ASSERT_TRUE(audio_.Reset());
    // Tone bursts over low noise, 12 s.
    std::vector<packtool::ToySegment> segments = {{"sil", 0.5, 0}};
    for (int i = 0; segments.size() < 40; ++i) {
      segments.push_back({i % 2 ? "a" : "m", 0.2, 4000});
      segments.push_back({"sil", 0.1, 0});
    }
    segments.push_back({"sil", 6.0, 0});
    samples_ = packtool::ToyRecording(segments, 40.0, 3);
  }
  // Feeds samples_ from at in pieces of 8000; the last piece carries last.
  int FeedRange(size_t at, size_t end, bool last) {
    int code = 0;
    for (size_t pos = at; pos < end && code == 0; pos += 8000) {
      const size_t n = std::min<size_t>(8000, end - pos);
      code = audio_.Feed(samples_.data() + pos, static_cast<int>(n), last && pos + n == end);
    }
    return code;
  }

  PRONDICT dict_;
  HMMMap map_;
  ScriptedVad vad_;
  AudioPart audio_;
  std::vector<int16_t> samples_;
};

TEST_F(AudioPartTest, LateStartDecodesFromNineFramesBefore) {
  EXPECT_EQ(FeedRange(0, 8000, false), 0);
  EXPECT_EQ(audio_.frames_fed(), 0) << "nothing reaches the front end before a start";
  vad_.s = 50;
  EXPECT_EQ(FeedRange(8000, 40000, false), 0);
  EXPECT_EQ(audio_.start_frame(), 41);
  EXPECT_EQ(audio_.speech_start(), 50);
  EXPECT_GT(audio_.next_frame_to_score(), 9);
  EXPECT_EQ((audio_.next_frame_to_score() - 9) % 32, 0);
  EXPECT_FALSE(audio_.has_row(8));
  EXPECT_TRUE(audio_.has_row(9));
  EXPECT_EQ(audio_.Score(0, 8), kNoScoreFrame);
  EXPECT_NE(audio_.Score(0, 9), kNoScoreFrame);
}

TEST_F(AudioPartTest, EarlyStartCopiesTheFirstFrameInFront) {
  vad_.s = 3;
  EXPECT_EQ(FeedRange(0, 16000, false), 0);
  EXPECT_EQ(audio_.start_frame(), 0);
  EXPECT_TRUE(audio_.has_row(3));
  EXPECT_FALSE(audio_.has_row(2));
  const float* f = audio_.features();
  const int vs = audio_.vector_size();
  for (int i = 1; i <= kEdgeCopies; ++i)
    EXPECT_EQ(std::memcmp(f - i * vs, f, vs * sizeof(float)), 0) << i;
}

TEST_F(AudioPartTest, LastCallScoresPartialBatches) {
  vad_.s = 0;
  // 9600 samples: 58 frames, 49 of them ready, so frames 0..31 are scored.
  ASSERT_EQ(FeedRange(0, 9600, false), 0);
  ASSERT_EQ(audio_.next_frame_to_score(), 32);
  // The last call completes 70 frames (69 shifts of 160 after a 400-sample
  // window).
  ASSERT_EQ(audio_.Feed(samples_.data() + 9600, 69 * 160 + 400 - 9600, true), 0);
  const int total = audio_.frames_fed();
  ASSERT_EQ(total, 70);
  // total + 31 available: batches 32..63 and 64..95.
  EXPECT_EQ(audio_.next_frame_to_score(), 96);
  EXPECT_TRUE(audio_.has_row(95));
  EXPECT_FALSE(audio_.has_row(96));
  EXPECT_EQ(audio_.speech_start(), 0);
}

TEST_F(AudioPartTest, CachedLookupLeavesTheBestScores) {
  vad_.s = 0;
  ASSERT_EQ(FeedRange(0, 32000, false), 0);
  ASSERT_TRUE(audio_.has_row(10));
  const int score = audio_.Score(4, 10);
  EXPECT_EQ(audio_.best_score(), score);
  EXPECT_EQ(audio_.best_ordinary_score(), score) << "the toy model has no special state";
  audio_.ClearBestScores();
  EXPECT_EQ(audio_.Score(4, 10), score);
  EXPECT_EQ(audio_.best_score(), kNoScore);
  int8_t flag = 0;
  EXPECT_EQ(audio_.TwoStateScore(4, audio_.start_frame() + 10, &flag), score);
  EXPECT_EQ(flag, 0);
  // A silent frame: a silence state scores best.
  int best = 0;
  for (int k = 0; k < packtool::ToyStateCount(); ++k) {
    if (audio_.Score(k, 5) > audio_.Score(best, 5))
      best = k;
  }
  EXPECT_LT(best, 3);
}

TEST_F(AudioPartTest, FrameLimitAndFinished) {
  vad_.s = 0;
  std::vector<int16_t> quiet(16000 * 92, 0);
  int code = 0;
  for (size_t pos = 0; pos < quiet.size() && code == 0; pos += 8000)
    code = audio_.Feed(quiet.data() + pos, 8000, false);
  EXPECT_EQ(code, -5);
  EXPECT_GT(audio_.frames_fed(), kMaxFeedFrames);
  EXPECT_EQ(audio_.Feed(quiet.data(), 0, false), -1);
  audio_.set_finished(true);
  EXPECT_EQ(audio_.Feed(quiet.data(), 100, false), -2);
}

TEST_F(AudioPartTest, StartBeyondTheRingBeginsAtTheOldestSample) {
  // 9 s held before the start is known; the ring keeps the last 8 s.
  ASSERT_EQ(FeedRange(0, 144000, false), 0);
  vad_.s = 10;
  SetEngineLogLevel(1);
  mirabel_test::StdoutCapture out;
  ASSERT_EQ(FeedRange(144000, 152000, false), 0);
  const std::string printed = out.Finish();
  SetEngineLogLevel(0);
  EXPECT_EQ(audio_.start_frame(), (152000 - kSampleRingSize) / 160);
  EXPECT_NE(printed.find("VOVU: WARNING  the sample ring no longer holds the speech start, start "
                         "frame 150\n"),
            std::string::npos)
      << printed;
  // Scoring begins at the new start frame.
  ASSERT_EQ(FeedRange(152000, 168000, false), 0);
  EXPECT_TRUE(audio_.has_row(0));
}

// A clean synthesised word scores near -550 per frame on its own states, well
// above the confidence floors of the results; silence does the same on the
// silence states.
TEST_F(AudioPartTest, CleanWordsScoreNearTheirTarget) {
  const std::vector<int16_t> word = packtool::ToyRecording(
      {{"sil", 0.5, 0}, {"a", 0.3, 4000}, {"m", 0.3, 4000}, {"sil", 0.5, 0}}, 40.0, 9);
  vad_.s = 0;
  ASSERT_EQ(audio_.Feed(word.data(), static_cast<int>(word.size()), true), 0);
  const int a = packtool::ToyFirstState(packtool::FindToyPhone("a")->id);
  const int m = packtool::ToyFirstState(packtool::FindToyPhone("m")->id);
  auto average = [&](int first_frame, int frames, int first_state) {
    long sum = 0;
    for (int t = first_frame; t < first_frame + frames; ++t) {
      int best = kNoScore;
      for (int k = first_state; k < first_state + 3; ++k)
        best = std::max(best, audio_.Score(k, t));
      sum += best;
    }
    return static_cast<double>(sum) / frames;
  };
  // Frames wholly inside each segment (a frame spans 400 samples).
  const double word_score = (average(53, 25, a) + average(83, 25, m)) / 2;
  const double silence_score = average(5, 40, 0);
  RecordProperty("word_score", std::to_string(word_score));
  RecordProperty("silence_score", std::to_string(silence_score));
  EXPECT_NEAR(word_score, -550, 60);
  EXPECT_NEAR(silence_score, -550, 60);
}

TEST_F(AudioPartTest, NoAllocationAfterTheFirstReset) {
  vad_.s = 20;
  ASSERT_EQ(FeedRange(0, 48000, true), 0);
  ASSERT_TRUE(audio_.Reset());
  const AllocStats before = GetAllocStats();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(FeedRange(0, 48000, true), 0);
    ASSERT_TRUE(audio_.Reset());
  }
  EXPECT_EQ(GetAllocStats().alloc_count, before.alloc_count);
  // After a reset nothing of the last utterance answers.
  EXPECT_FALSE(audio_.has_row(40));
  EXPECT_EQ(audio_.Score(4, 40), kNoScoreFrame);
}

}  // namespace
}  // namespace mirabel
