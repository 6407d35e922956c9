// How the search reads acoustic scores: a plain lookup by relative frame and
// the two-state lookup that weighs a state against the special (blank) state.
// The decoders' audio part is the product's one implementation; tests give
// the search hand-written tables.
#ifndef SPEECH_ENGINE_DECODER_SCORE_READER_H_
#define SPEECH_ENGINE_DECODER_SCORE_READER_H_

#include <cstdint>

namespace mirabel {

constexpr int kNoScoreFrame = 1234567;  // the score of a frame without scores
constexpr int kNoScore = -100000000;

class ScoreReader {
 public:
  virtual ~ScoreReader() = default;
  // The score of state at a frame relative to the decoding start.
  virtual int Score(int state, int frame) = 0;
  // With a special state: the state's score, or the special state's when
  // *flag is 1 or when it scores better (which sets *flag); -1 never uses
  // the special state. frame is absolute.
  virtual int TwoStateScore(int state, int frame, int8_t* flag) = 0;
  virtual int special_state() const = 0;
  // Largest scores handed out since the last ClearBestScores.
  virtual int best_score() const = 0;
  virtual int best_ordinary_score() const = 0;
  virtual void ClearBestScores() = 0;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_DECODER_SCORE_READER_H_
