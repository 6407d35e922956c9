// The audio part every decoder shares: samples held until the speech start is
// known, the front end fed from a little before it, acoustic scores in
// batches of 32 frames kept in a 132-row ring, and the cached score lookups
// the search reads.
#ifndef SPEECH_ENGINE_DECODER_AUDIO_PART_H_
#define SPEECH_ENGINE_DECODER_AUDIO_PART_H_

#include <cstdint>
#include <memory>

#include "frontend/feature_stream.h"
#include "decoder/score_reader.h"

namespace mirabel {

class AcousticModel;
class AcousticScorer;
class HMMMap;
class VadValues;

constexpr int kScoreRingRows = 132;
constexpr int kRowTableSize = 9200;
constexpr int kSampleRingSize = 128000;
constexpr int kMaxFeedFrames = 9099;
constexpr int kStartContextFrames = 9;
constexpr int kEdgeCopies = 5;

struct CachedScore {
  int frame;
  int score;
};

class AudioPart : public ScoreReader {
 public:
  AudioPart();
  ~AudioPart() override;
  AudioPart(const AudioPart&) = delete;
  AudioPart& operator=(const AudioPart&) = delete;

  // Binds the VAD values (none allowed) and the models; false when the
  // scorer cannot be made.
  bool SetUp(const VadValues* vad, HMMMap* map);
  // Starts an utterance; buffers are allocated at the first reset only.
  bool Reset();
  // 0, -1 (count <= 0), -2 (finished) or -5 (frame limit).
  int Feed(const int16_t* samples, int count, bool last);
  void Release();

  int Score(int state, int frame) override;
  int TwoStateScore(int state, int frame, int8_t* flag) override;
  int special_state() const override { return special_state_; }
  int best_score() const override { return best_score_; }
  int best_ordinary_score() const override { return best_ordinary_; }
  void ClearBestScores() override;

  void set_finished(bool finished) { finished_ = finished; }
  bool finished() const { return finished_; }
  void set_special_bias(float bias) { special_bias_ = bias; }
  void set_silence_bias(int i, float bias) { silence_bias_[i] = bias; }
  float silence_bias(int i) const { return silence_bias_[i]; }

  // The speech start and end to hand to the search after a feed (-1 while
  // unknown).
  int speech_start() const { return speech_start_; }
  int speech_end() const { return speech_end_; }

  int start_frame() const { return start_frame_; }
  int frames_fed() const { return frames_fed_; }
  int frames_decoded() const { return frames_decoded_; }
  void set_frames_decoded(int frames) { frames_decoded_ = frames; }
  int next_frame_to_score() const { return next_to_score_; }
  bool last() const { return last_ != 0; }
  bool has_row(int frame) const;
  const float* features() const { return stream_.features(); }
  int vector_size() const { return vector_size_; }
  const VadValues* vad() const { return vad_; }

 private:
  // Feeds the front end; the new complete frames.
  int FeedFrontEnd(const int16_t* samples, int count, bool last);
  void ScoreFrames(int new_frames, bool last);
  // Hands the VAD values on for the search (step after every feed).
  void ReportSpeech(bool last);

  const VadValues* vad_ = nullptr;
  const AcousticModel* model_ = nullptr;
  std::unique_ptr<AcousticScorer> scorer_;
  FeatureStream stream_;
  bool stream_configured_ = false;
  int state_count_ = 0;
  int special_state_ = -1;
  int silence_states_[3] = {0, 0, 0};
  int silence_count_ = 0;

  CachedScore* cache_ = nullptr;
  float* score_ring_ = nullptr;
  float** row_table_ = nullptr;
  int16_t* sample_ring_ = nullptr;

  int best_score_ = kNoScore;
  int best_ordinary_ = kNoScore;
  uint8_t last_ = 0;
  bool finished_ = false;
  int vector_size_ = 0;
  int frames_fed_ = 0;
  long ring_position_ = 0;
  int start_frame_ = 0;
  int frames_decoded_ = 0;
  int next_to_score_ = 0;
  float scale_ = 1.0f;
  float offset_ = 0.0f;
  float special_bias_ = -0.5f;
  float silence_bias_[3] = {0.0f, 0.0f, 0.0f};
  int speech_start_ = -1;
  int speech_end_ = -1;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_DECODER_AUDIO_PART_H_
