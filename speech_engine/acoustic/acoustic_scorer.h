// Per-decoder scoring of feature frames with a shared AcousticModel: batches
// of 32 frames, frame skip, splicing, normalisation, and the LSTM or DNN
// forward pass. Each scorer keeps its own recurrent state and buffers.
#ifndef SPEECH_ENGINE_ACOUSTIC_ACOUSTIC_SCORER_H_
#define SPEECH_ENGINE_ACOUSTIC_ACOUSTIC_SCORER_H_

#include "acoustic/acoustic_model.h"
#include "base/counted_alloc.h"

namespace mirabel {

class AcousticScorer {
 public:
  // Buffers are sized from the model once; ok() is false when they could not
  // be had.
  explicit AcousticScorer(const AcousticModel& model);
  ~AcousticScorer();
  AcousticScorer(const AcousticScorer&) = delete;
  AcousticScorer& operator=(const AcousticScorer&) = delete;

  bool ok() const { return ok_; }
  // Zeroes every LSTM cell state and recurrent output.
  void Reset();
  // Scores frames f .. f + 31 into 32 rows of state-count floats. frames
  // points at frame f - 5; frames are vector_size floats apart and the batch
  // reads (batch frames - 1) x (skip + 1) + mean size / vector_size of them.
  void ScoreBatch(const float* frames, int vector_size, float* destination);

  int input_frames() const { return input_frames_; }

 private:
  void NormaliseInputs(const float* frames, int vector_size, int stride);
  void LstmForward(float* destination);
  void DnnForward(float* destination);
  void WriteRows(const float* scores_of_frame, int j, float* destination) const;

  const AcousticModel& model_;
  bool ok_ = false;
  int input_frames_ = 0;
  int widest_ = 0;
  // Per LSTM layer: cell state and recurrent output.
  std::vector<CountedBuffer<float>> cells_;
  std::vector<CountedBuffer<float>> outputs_;
  CountedBuffer<float> input_;   // widest x frames, one column per frame
  CountedBuffer<float> gates_;   // widest x frames
  CountedBuffer<float> frame_;   // per-frame gates or layer output
  CountedBuffer<float> scores_;  // per-frame scores
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_ACOUSTIC_ACOUSTIC_SCORER_H_
