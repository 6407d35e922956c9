/*
 * Turns 16-bit samples into acoustic scores that can be asked for by state and frame. SetUp and
 * then Reset must succeed before Feed. Samples wait in a ring until the VAD gives a speech start;
 * then the ring is replayed into the front end and later feeds go there directly. The features are
 * scored in batches into a ring of rows, which a table finds by frame. Score converts a value to
 * an integer on demand and caches it. Row frames count from start_frame_, while TwoStateScore
 * takes frames of the whole recording.
 */
#include "decoder/audio_part.h"

#include <algorithm>
#include <cstring>

#include "acoustic/acoustic_model.h"
#include "acoustic/acoustic_scorer.h"
#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "decoder/vad_values.h"
#include "search/hmm_map.h"

namespace mirabel {

AudioPart::AudioPart() = default;

AudioPart::~AudioPart() {
  Release();
}

// Keeps pointers to vad and to the map's model, so both must outlive their use here. Buffers from
// an earlier Reset keep their size: call Release before changing to another model.
bool AudioPart::SetUp(const VadValues* vad, HMMMap* map) {
  vad_ = vad;
  model_ = &map->acoustic_model();
  state_count_ = model_->state_count();
  // State 0 is special when ctc() is not zero; otherwise -1 matches no valid state.
  special_state_ = model_->ctc() != 0 ? 0 : -1;
  silence_count_ = 0;
  const ProductHmm* silence = AsProductHmm(map->GetHmm(0, map->sil_phone(), 0, 0));
  if (silence) {
    // last is an index, so last = 0 gives one state, and last = 4 is cut to three.
    silence_count_ = std::min(3, silence->last + 1);
    for (int i = 0; i < silence_count_; ++i)
      silence_states_[i] = silence->ids[i];
  }
  scorer_.reset(new AcousticScorer(*model_));
  scale_ = 65.0f;
  offset_ = 11.0f;
  return scorer_->ok();
}

bool AudioPart::Reset() {
  if (!model_)
    return false;
  // The front end is configured once: a later, larger dimension would not
  // fit the stores it made.
  if (!stream_configured_) {
    if (stream_.Configure(model_->input_dim()) != 0)
      return false;
    stream_configured_ = true;
  }
  if (stream_.Reset() != 0)
    return false;
  vector_size_ = stream_.vector_size();
  if (!score_ring_)
    score_ring_ = CountedNew<float>(static_cast<size_t>(state_count_) * kScoreRingRows);
  if (!row_table_)
    row_table_ = CountedNew<float*>(kRowTableSize);
  if (!sample_ring_)
    sample_ring_ = CountedNew<int16_t>(kSampleRingSize);
  if (!cache_)
    cache_ = CountedNew<CachedScore>(state_count_);
  if (!score_ring_ || !row_table_ || !sample_ring_ || !cache_)
    return false;
  // Rows of the previous utterance must not answer for this one.
  std::memset(row_table_, 0, sizeof(float*) * kRowTableSize);
  // Frame -1 marks an empty entry; Score refuses negative frames before it looks here.
  for (int i = 0; i < state_count_; ++i)
    cache_[i] = {-1, 0};
  if (model_->resets_lstm())
    scorer_->Reset();
  next_to_score_ = 0;
  // Zero or more means samples are still being held in the ring; Feed sets -1 once it has replayed
  // them.
  ring_position_ = 0;
  start_frame_ = 0;
  frames_decoded_ = 0;
  frames_fed_ = 0;
  last_ = 0;
  finished_ = false;
  speech_start_ = speech_end_ = -1;
  ClearBestScores();
  return true;
}

void AudioPart::Release() {
  stream_.Release();
  stream_configured_ = false;
  scorer_.reset();
  CountedFree(score_ring_);
  CountedFree(row_table_);
  CountedFree(sample_ring_);
  CountedFree(cache_);
  score_ring_ = nullptr;
  row_table_ = nullptr;
  sample_ring_ = nullptr;
  cache_ = nullptr;
  scale_ = 1.0f;
  offset_ = 0.0f;
  model_ = nullptr;
}

void AudioPart::ClearBestScores() {
  best_score_ = kNoScore;
  best_ordinary_ = kNoScore;
}

int AudioPart::FeedFrontEnd(const int16_t* samples, int count, bool last) {
  int fresh = 0;
  stream_.Feed(samples, count, &fresh, last);
  return fresh;
}

// Returns 0 when the samples are accepted, even if only held, -2 after the utterance finished, -1
// for empty input or a missing Reset, and -5 past the frame limit.
int AudioPart::Feed(const int16_t* samples, int count, bool last) {
  if (finished_)
    return -2;
  if (count <= 0 || !samples)
    return -1;
  if (!sample_ring_)
    return -1;
  if (start_frame_ + frames_fed_ > kMaxFeedFrames)
    return -5;
  LogInfo("send data begin, start frame ", start_frame_ + frames_fed_);
  const int vad_start = vad_ ? vad_->start() : 0;
  int fresh = 0;
  if (ring_position_ >= 0) {
    for (int i = 0; i < count; ++i)
      sample_ring_[(ring_position_ + i) % kSampleRingSize] = samples[i];
    ring_position_ += count;
    // A frame is 160 samples, so a start at frame 50 waits until 8000 samples have come.
    if (vad_start < 0 || ring_position_ < static_cast<long>(vad_start) * 160) {
      last_ = last;
      ReportSpeech(last);
      return 0;
    }
    start_frame_ = vad_start < 10 ? 0 : vad_start - kStartContextFrames;
    // A start found late may lie before what the ring still holds: decoding
    // then starts at the oldest whole frame left.
    const long oldest = ring_position_ - kSampleRingSize;
    if (static_cast<long>(start_frame_) * 160 < oldest) {
      // Rounds up to a frame fully in the ring: oldest = 1000 gives frame 7, sample 1120.
      start_frame_ = static_cast<int>((oldest + 159) / 160);
      LogMessageF(kLogWarning, "the sample ring no longer holds the speech start, start frame %d",
                  start_frame_);
    }
    long from = static_cast<long>(start_frame_) * 160;
    const long to = ring_position_;
    ring_position_ = -1;
    while (from < to) {
      const long at = from % kSampleRingSize;
      // A piece stops at the ring's end so that it is contiguous; only the final piece may carry
      // the last flag.
      const long piece = std::min(to - from, kSampleRingSize - at);
      fresh += FeedFrontEnd(sample_ring_ + at, static_cast<int>(piece), last && from + piece == to);
      from += piece;
    }
  } else {
    fresh = FeedFrontEnd(samples, count, last);
  }
  if (vad_start >= 0)
    ScoreFrames(fresh, last);
  // Added after ScoreFrames, which counts fresh on top of frames_fed_ itself.
  frames_fed_ += fresh;
  last_ = last;
  ReportSpeech(last);
  return 0;
}

void AudioPart::ReportSpeech(bool last) {
  if (vad_) {
    if (vad_->start() >= 0)
      speech_start_ = vad_->start();
    if (vad_->end() > 0)
      speech_end_ = vad_->end();
  } else {
    speech_start_ = 0;
    if (last)
      speech_end_ = start_frame_ + frames_fed_;
  }
}

void AudioPart::ScoreFrames(int fresh, bool last) {
  const int vad_start = vad_ ? vad_->start() : 0;
  // A start the ring no longer held lies before the start frame: scoring
  // then begins at the start frame.
  const int relative = std::max(0, vad_start - start_frame_);
  int f = std::max(relative, next_to_score_);
  // The newest frames are held back until the context after them has arrived.
  int available = frames_fed_ + fresh - kStartContextFrames;
  const int total = frames_fed_ + fresh;
  if (total <= 0)
    return;
  float* frames = const_cast<float*>(stream_.features());
  const size_t vs = static_cast<size_t>(vector_size_);
  // A batch reads from kEdgeCopies frames before f, so the first frame is repeated in the space in
  // front of the features.
  if (f < kEdgeCopies) {
    for (int i = 1; i <= kEdgeCopies; ++i)
      std::memcpy(frames - i * vs, frames, vs * sizeof(float));
  }
  if (last) {
    available = total;
    for (int i = 0; i < kEdgeCopies && total + i < kFeatureStoreFrames; ++i)
      std::memcpy(frames + (total + i) * vs, frames + (total - 1) * vs, vs * sizeof(float));
    // Lets a partial final batch run. With batches of 32, 40 frames give 71, enough for the batch
    // from 32 to 63.
    available += 31;
  }
  int row = f % kScoreRingRows;
  while (f + kBatchFrames <= available && f + kBatchFrames <= kRowTableSize) {
    // A batch needs adjoining rows, so it restarts at row 0 if it would not fit. Older table
    // entries then share reused rows, so readers must stay within kScoreRingRows frames.
    if (row + kBatchFrames > kScoreRingRows)
      row = 0;
    float* rows = score_ring_ + static_cast<size_t>(row) * state_count_;
    scorer_->ScoreBatch(frames + (f - kEdgeCopies) * vs, vector_size_, rows);
    for (int j = 0; j < kBatchFrames; ++j) {
      float* r = rows + static_cast<size_t>(j) * state_count_;
      row_table_[f + j] = r;
      for (int s = 0; s < silence_count_; ++s)
        r[silence_states_[s]] += silence_bias_[s];
    }
    f += kBatchFrames;
    next_to_score_ = f;
    row += kBatchFrames;
  }
}

bool AudioPart::has_row(int frame) const {
  return row_table_ && frame >= 0 && frame < kRowTableSize && row_table_[frame];
}

// The cache keeps one frame per state, and a cached answer does not touch the best scores.
int AudioPart::Score(int state, int frame) {
  if (state < 0 || state >= state_count_ || !cache_)
    return kNoScoreFrame;
  if (frame < 0)
    return kNoScoreFrame;
  CachedScore& c = cache_[state];
  if (c.frame == frame)
    return c.score;
  if (!has_row(frame))
    return kNoScoreFrame;
  float x = row_table_[frame][state];
  if (state == special_state_)
    x += special_bias_;
  // With the values from SetUp, x = 12 gives (12 - 11) * 65 = 65. The cast drops the fraction
  // towards zero.
  const int score = static_cast<int>((x - offset_) * scale_);
  c = {frame, score};
  best_score_ = std::max(best_score_, score);
  if (state != special_state_)
    best_ordinary_ = std::max(best_ordinary_, score);
  return score;
}

// With flag 0 the better score wins: own 40 against blank 65 returns 65 and sets the flag, after
// which blank is returned even if own is higher. Flag -1 turns the choice off.
int AudioPart::TwoStateScore(int state, int frame, int8_t* flag) {
  const int t = frame - start_frame_;
  if (special_state_ < 0 || *flag == -1)
    return Score(state, t);
  const int blank = Score(special_state_, t);
  if (*flag)
    return blank;
  const int own = Score(state, t);
  if (own >= blank)
    return own;
  *flag = 1;
  return blank;
}

}  // namespace mirabel
