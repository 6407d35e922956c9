// The two decoder forms over the shared audio part: the recognition Decoder
// with one search, and the MultiSearchDecoder whose searches all decode the
// same frames.
#ifndef SPEECH_ENGINE_DECODER_DECODER_H_
#define SPEECH_ENGINE_DECODER_DECODER_H_

#include "base/text_utils.h"
#include "decoder/audio_part.h"
#include "search/search_state.h"

namespace mirabel {

class NET;
class HMMMap;
class VadValues;

constexpr int kDecoderTextSize = 6146;

class Decoder {
 public:
  Decoder() = default;
  ~Decoder() { Release(); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Binds the VAD values (none allowed) and the models and initialises the
  // search with its two sizes.
  bool SetUp(const VadValues* vad, HMMMap* map, NET* net, int max_active, int bucket_span);
  bool Reset();
  // The audio part's feed, then the VAD values handed to the search.
  int Feed(const int16_t* samples, int count, bool last);
  // The search's result count once it ended, 0 when the utterance ended
  // without speech, or -1 (nothing more to decode now, or finished).
  int DecodeStep();
  void Release();
  bool set_up() const { return set_up_; }

  AudioPart& audio() { return audio_; }
  SearchState& search() { return search_; }
  bool finished() const { return audio_.finished(); }
  bool ready() const { return ready_; }
  const char* text() const { return text_; }
  void SetText(const char* text) { CopyText(text_, sizeof text_, text); }
  // The first n-best text of the last result, or null.
  const char* first_text() const { return first_text_; }

 private:
  AudioPart audio_;
  SearchState search_;
  const VadValues* vad_ = nullptr;
  bool set_up_ = false;
  bool ready_ = false;
  char text_[kDecoderTextSize] = {0};
  const char* first_text_ = nullptr;
};

class MultiSearchDecoder {
 public:
  MultiSearchDecoder() = default;
  ~MultiSearchDecoder() { Release(); }
  MultiSearchDecoder(const MultiSearchDecoder&) = delete;
  MultiSearchDecoder& operator=(const MultiSearchDecoder&) = delete;

  // Binds the VAD values and the models and makes n search states, which
  // the caller initialises.
  bool SetUp(const VadValues* vad, HMMMap* map, int n);
  bool Reset();
  int Feed(const int16_t* samples, int count, bool last);
  // 0 once every search has its results (or the utterance ended without
  // speech), -1 before speech, -2 when already finished, -3 while a search
  // still waits for frames.
  int DecodeStep();
  void Release();

  AudioPart& audio() { return audio_; }
  int search_count() const { return count_; }
  SearchState& search(int i) { return searches_[i]; }
  bool finished() const { return audio_.finished(); }

 private:
  AudioPart audio_;
  SearchState* searches_ = nullptr;
  int count_ = 0;
  const VadValues* vad_ = nullptr;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_DECODER_DECODER_H_
