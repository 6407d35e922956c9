// A pronunciation-assessment instance: its numbered parameters, one record
// per decoder index, and the instance-wide settings. Type 0 reads Chinese
// text, type 1 English.
#ifndef SPEECH_ENGINE_LEXICON_ASSESS_H_
#define SPEECH_ENGINE_LEXICON_ASSESS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lexicon/prondict.h"
#include "lexicon/text_norm.h"
#include "lexicon/user_lexicon.h"
#include "search/hmm_map.h"

namespace mirabel {

class ChannelVadValues;
class MultiSearchDecoder;
class NET;
class VADChannel;

constexpr int kAssessParamRecords = 1024;
constexpr int kAssessTextSize = 512;  // the parameter-5, -6 and -10 texts
constexpr int kAssessInfoSize = 256;
constexpr int kAssessLastParam = 21;

// The settings of one decoder index.
struct AssessParams {
  float max_len = 30.0f;          // s, texts of three or more words
  float max_len_short = 15.0f;    // s, texts of one or two words
  float end_sil = 5.0f;           // s
  float end_wait = 5.0f;          // s
  float lead_sil = 10.0f;         // s
  int32_t sil_tip_frames = 100;
  int32_t filler_mode = 2;
  int32_t end_wait_short = 80;    // frames
  uint8_t strict = 0;
  uint8_t recite = 0;
  uint8_t list_extra = 0;
  uint8_t choice = 0;
  uint8_t word_times = 0;
  uint8_t phone_scores = 0;
  uint8_t all_extra_frames = 0;
  uint8_t completion = 1;
  uint8_t segmented = 0;
  char info[kAssessInfoSize] = {0};
};

class Assess {
 public:
  Assess();
  ~Assess();
  Assess(const Assess&) = delete;
  Assess& operator=(const Assess&) = delete;

  // Back to the constructed settings: two decoders, English, defaults.
  void Construct();
  // Releases what the instance loaded, the hanzi list included, and empties
  // the user-lexicon path; the parameter records and the other settings
  // stay.
  void Free();
  // 0, or -1 for an id outside 0..21, a missing or empty value, a text past
  // its area, or an info text that is not one JSON value. Ids 0, 1, 2, 5, 6
  // and 10 act on the instance; the others on the decoder's record, which
  // the caller has checked to lie in 0..1023.
  int SetParam(int decoder, int id, const char* value);

  // Loads the models and makes the decoders, their networks and the filler
  // network (a loaded instance is released first). 0, or -1 with everything
  // released.
  int Initial(const char* prondict, const char* user, const char* model, const char* hmm_map);
  bool loaded() const { return loaded_count_ > 0; }
  int loaded_count() const { return loaded_count_; }
  // Builds decoder d's reference grammar from the text and resets the
  // decoder. 0, or -1 (empty text, a text past the limits, a failed network
  // build). Builds of one instance run one at a time.
  int Build(int d, const char* text, bool reset_recite);
  // True once decoder d has a network from a successful build.
  bool built(int d) const;
  // The last grammar text built for decoder d, and its network.
  const std::string& grammar(int d) const;
  NET& net(int d);
  MultiSearchDecoder& decoder(int d);
  VADChannel& vad(int d);

  // Feeds a chunk of 16 kHz samples to decoder d and scores the reading so
  // far: the status, with the result text (no outer braces) written to
  // result, which holds kAssessResultSize bytes. -1 before a build.
  // With |stop| (else the instance's own cancel flag) set, the decode stops
  // between slices and answers kMirabelCancelled with an empty result.
  int Decode(int d, const int16_t* samples, int count, bool last, char* result,
             const std::atomic<bool>* stop = nullptr);
  // Stops every decode of the instance until it is loaded again or freed; may
  // run while a decode runs.
  void Cancel() { cancelled_.store(true); }

  int decoder_count() const { return decoder_count_; }
  int language() const { return language_; }
  const AssessParams& params(int decoder) const { return params_[decoder]; }
  const char* filler_path() const { return filler_path_; }
  const char* user_path() const { return user_path_; }
  const char* text5() const { return text5_; }
  const HanziList& hanzi() const { return hanzi_; }

 private:
  // What one decoder index owns once loaded.
  struct Unit;
  struct ScoreOutcome;
  int Score(int d, const int16_t* samples, int count, bool last, ScoreOutcome* out,
            const std::atomic<bool>* stop);
  void ScorePaths(int d, bool last, int vad_status, bool segment_end, ScoreOutcome* out);
  int ReciteStatus(int d, bool last, int vad_status, ScoreOutcome* out);
  int BuildRefNet(int d, const char* text);
  int BuildChoiceNet(int d, const char* text);
  int Rebuild(int d, const std::string& grammar, const std::string& key);
  void ResetDecoder(int d);
  void SetVadSpans(int d, float span, float end_sil);

  int32_t decoder_count_ = 2;
  int32_t language_ = 1;
  char text5_[kAssessTextSize] = {0};
  char filler_path_[kAssessTextSize] = {0};
  char user_path_[kAssessTextSize] = {0};
  HanziList hanzi_;
  AssessParams default_params_;
  AssessParams params_[kAssessParamRecords];

  int loaded_count_ = 0;
  PRONDICT dict_;
  USER user_;
  HMMMap map_;
  std::unique_ptr<Unit[]> units_;
  std::unique_ptr<NET> filler_;
  std::mutex build_lock_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_ASSESS_H_
