// Which acoustic-model output states model a phone in its left and right
// context: the acoustic model, the state-tying map (the engine's binary
// question tree or a kaldi context-dependency tree), the shared ProductHmm
// store and the context cache.
#ifndef SPEECH_ENGINE_SEARCH_HMM_MAP_H_
#define SPEECH_ENGINE_SEARCH_HMM_MAP_H_

#include <cstdint>

#include "acoustic/acoustic_model.h"
#include "base/mem_pool.h"
#include "base/resource_section.h"
#include "search/kaldi_tree.h"
#include "search/product_hmm.h"

namespace mirabel {

class SectionReader;

constexpr int kBinaryMapHeaderSize = 56;
constexpr uint8_t kKaldiMapFormat = 2;

struct HmmCacheRight;
struct HmmCacheCentre;

class HMMMap {
 public:
  HMMMap() = default;
  ~HMMMap();
  HMMMap(const HMMMap&) = delete;
  HMMMap& operator=(const HMMMap&) = delete;

  // Loads the acoustic model from am_path and the map from map_path; false
  // (logged) on failure, with nothing left loaded.
  bool Read(const char* am_path, const char* map_path, const PhoneList& phones, int model_option);
  void Release();

  // The state id of (left, centre, right, state), -1 when the map has none.
  int GetPdf(int left, int centre, int right, int state) const;
  // A model reference, or 0 when no model can be made. Flag 1 asks for the
  // model with the short-pause state appended (a word's last phone); it is
  // cached apart from the plain model of the same three phones, so that a
  // word end never takes the plain model, nor a word-internal phone the one
  // with the pause, from whichever grammar happened to ask first.
  ModelRef GetHmm(int left, int centre, int right, int flag);

  const AcousticModel& acoustic_model() const { return model_; }
  AcousticModel& acoustic_model() { return model_; }
  bool kaldi() const { return kaldi_.loaded(); }
  int state_count() const { return state_count_; }
  int model_type() const { return model_type_; }
  int states_per_phone() const { return states_per_phone_; }
  int family() const { return family_; }
  int phone_count() const { return phone_count_; }
  int sil_phone() const { return sil_; }
  int sp_phone() const { return sp_; }
  int star_phone() const { return star_; }
  int sp_state() const { return sp_state_; }
  int sil_state(int i) const { return sil_states_[i]; }
  int product_count() const { return product_count_; }
  const ProductHmm* last_silence() const { return last_silence_; }

 private:
  bool ReadParts(const char* am_path,
                 const char* map_path,
                 const PhoneList& phones,
                 int model_option);
  bool PrepareStore();
  bool ReadBinary(SectionReader& in);
  bool ReadKaldi(SectionReader& in);
  bool CheckStateIds() const;
  int WalkBinary(int left, int centre, int right, int state) const;
  // Null with *no_answer set when a state has no answer.
  const ProductHmm* MakeProductHmm(int left, int centre, int right, int flag, bool* no_answer);
  ProductHmm* NewProductHmm();
  void FreeCache();

  AcousticModel model_;
  int state_count_ = 0;
  int model_type_ = 0;
  int states_per_phone_ = 3;
  int family_ = 0;
  int phone_count_ = 0;
  int sil_ = 0, sp_ = 0, star_ = 0;
  int sp_state_ = 0;
  int sil_states_[3] = {0, 0, 0};

  // Binary question tree.
  int32_t question_count_ = 0;
  int32_t set_bytes_ = 0;
  int32_t node_count_ = 0;
  int32_t* question_starts_ = nullptr;
  uint8_t* question_contexts_ = nullptr;
  uint8_t* phone_sets_ = nullptr;
  int32_t* roots_ = nullptr;
  int16_t* nodes_ = nullptr;  // node_count_ x {question, no, yes}

  KaldiTree kaldi_;

  List* buckets_ = nullptr;  // one per output state, keyed by the first state id
  int product_count_ = 0;
  // The records of the product models, handed out in order from chunks: the
  // search reads a model's record for every instance it makes, and records
  // side by side share the cache where one heap allocation each spread them
  // among the map's other allocations.
  struct HmmChunk;
  HmmChunk* chunks_ = nullptr;
  HmmCacheCentre** cache_ = nullptr;  // per left phone
  const ProductHmm* silence_ = nullptr;
  const ProductHmm* last_silence_ = nullptr;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_HMM_MAP_H_
