// A back-off n-gram language model read from an FSN2 section.
#ifndef SPEECH_ENGINE_SEARCH_LM_H_
#define SPEECH_ENGINE_SEARCH_LM_H_

#include <cstdint>

#include "search/string_pool.h"

namespace mirabel {

#pragma pack(push, 1)
struct LmUnigram {
  float score;
  float backoff;
  uint32_t end;  // end of its children in the order-2 table
};
struct LmMidGram {
  int32_t word;
  int16_t score;
  int16_t backoff;
  int32_t end;      // end of its children in the next table
  int32_t history;  // its shortened history in the previous table
};
struct LmTopGram {
  uint32_t word;
  int32_t history;
};
#pragma pack(pop)
static_assert(sizeof(LmUnigram) == 12 && sizeof(LmMidGram) == 16 && sizeof(LmTopGram) == 8,
              "FSN2 record sizes");

class LM {
 public:
  static constexpr int kMaxOrder = 15;  // the order travels in 4 bits
  // The LM factor's accepted magnitude (packs carry 10).
  static constexpr float kMinFactor = 1e-3f;
  static constexpr float kMaxFactor = 1e3f;

  LM() = default;
  ~LM();
  LM(const LM&) = delete;
  LM& operator=(const LM&) = delete;

  // Reads the section; on failure nothing stays loaded.
  bool Read(const char* path);
  // The score of word after the history (state, order); advances both. flag
  // is the started flag of the caller's token.
  int Score(int word, int* state, int* order, int* flag) const;
  void Release();

  // An LM score in search units.
  float ToSearchScore(int score) const { return (score / factor_) * -25.0f; }

  int order() const { return order_; }
  float factor() const { return factor_; }
  int unigram_count() const { return unigram_count_; }
  int dict_count() const { return dict_count_; }
  const char* dict_word(int i) const { return (i >= 0 && i < dict_count_) ? dict_[i] : nullptr; }
  int sentence_start() const { return unigram_count_ - 2; }
  int sentence_end() const { return unigram_count_ - 1; }
  const LmUnigram* unigrams() const { return unigrams_; }
  const LmMidGram* mid_table(int k) const { return mid_[k]; }

 private:
  bool ReadTables(class SectionReader& in);
  bool CheckTables() const;
  bool ReadDictionary(class SectionReader& in);
  void ApplyBackoffPenalty();
  // Children of a record at order k (0 = none) in the table of order k + 1.
  void ChildRange(int k, int record, int32_t* lo, int32_t* hi) const;
  int TableCount(int k) const;

  int order_ = 0;
  float factor_ = 0.0f;
  int unigram_count_ = 0;
  LmUnigram* unigrams_ = nullptr;
  LmMidGram* mid_[kMaxOrder + 1] = {};
  int32_t mid_count_[kMaxOrder + 1] = {};
  LmTopGram* top_ = nullptr;
  int16_t* top_scores_ = nullptr;
  int32_t top_count_ = 0;
  char** dict_ = nullptr;
  int dict_count_ = 0;
  StringPool pool_;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_LM_H_
