// The keyword-spotting instance: its settings so far.
#ifndef SPEECH_ENGINE_LEXICON_KWS_H_
#define SPEECH_ENGINE_LEXICON_KWS_H_

#include <cstdint>

namespace mirabel {

constexpr int kKwsTextSize = 512;

class Kws {
 public:
  // 0, or -1 for a missing or empty value, an id outside 0..4 or a path
  // past its area.
  int SetParam(int id, const char* value);

  int decoder_count() const { return decoder_count_; }
  float span() const { return span_; }
  float end_sil() const { return end_sil_; }
  const char* filler_path() const { return filler_path_; }
  bool vad() const { return vad_; }

 private:
  int32_t decoder_count_ = 2;
  float span_ = 20.0f;    // s
  float end_sil_ = 3.0f;  // s
  char filler_path_[kKwsTextSize] = {0};
  bool vad_ = true;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_KWS_H_
