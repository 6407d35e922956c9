// The keyword-spotting instance: its settings, its models and one decoder
// per index whose searches follow the option contents.
#ifndef SPEECH_ENGINE_LEXICON_KWS_H_
#define SPEECH_ENGINE_LEXICON_KWS_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "lexicon/kws_options.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/hmm_map.h"

namespace mirabel {

class MultiSearchDecoder;
class NET;
class VADChannel;

constexpr int kKwsTextSize = 512;
constexpr int kKwsSearchLimit = 500;
constexpr int kKwsSearchLimitWithoutVad = 9200;
constexpr int kKwsResultSize = 10000;

class Kws {
 public:
  Kws();
  ~Kws();
  Kws(const Kws&) = delete;
  Kws& operator=(const Kws&) = delete;

  // 0, or -1 for a missing or empty value, an id outside 0..4 or a path
  // past its area.
  int SetParam(int id, const char* value);
  // Loads the models and makes the decoders and the filler network (a loaded
  // instance is released first). 0, or -1 with everything released.
  int Initial(const char* prondict, const char* user, const char* model, const char* hmm_map);
  // Releases what Initial loaded; the settings stay.
  void Free();
  // Builds decoder d's grammar from the option text: 0, -1 (bad option text
  // or grammar) or -2 (the network build failed). Builds of one instance run
  // one at a time.
  int Build(int d, const char* option_text);
  bool built(int d) const;
  // Feeds a chunk to decoder d and scores every content: the status, with
  // the result text (no outer braces, at most kKwsResultSize bytes with its
  // terminator) written to result. -1 before a build.
  int Decode(int d, const int16_t* samples, int count, bool last, char* result);

  bool loaded() const { return loaded_count_ > 0; }
  int loaded_count() const { return loaded_count_; }
  int decoder_count() const { return decoder_count_; }
  float span() const { return span_; }
  float end_sil() const { return end_sil_; }
  const char* filler_path() const { return filler_path_; }
  bool vad() const { return vad_; }
  int search_limit() const { return search_limit_; }
  const KwsOptions& options(int d) const;
  const std::string& grammar(int d) const;
  NET& net(int d);
  MultiSearchDecoder& decoder(int d);

 private:
  struct Unit;
  void ResetSearches(int d);
  void ScoreContents(int d, bool last, int vad_status, int* status);

  int32_t decoder_count_ = 2;
  float span_ = 20.0f;    // s
  float end_sil_ = 3.0f;  // s
  char filler_path_[kKwsTextSize] = {0};
  bool vad_ = true;
  int search_limit_ = kKwsSearchLimit;

  int loaded_count_ = 0;
  PRONDICT dict_;
  USER user_;
  HMMMap map_;
  std::unique_ptr<Unit[]> units_;
  std::unique_ptr<NET> filler_;
  std::mutex build_lock_;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_KWS_H_
