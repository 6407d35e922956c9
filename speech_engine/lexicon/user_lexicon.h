// The user lexicon: sorted text lines "word<TAB>phones", looked up by binary
// search, plus the list of words nobody could pronounce.
#ifndef SPEECH_ENGINE_LEXICON_USER_LEXICON_H_
#define SPEECH_ENGINE_LEXICON_USER_LEXICON_H_

#include "base/mem_pool.h"
#include "base/resource_section.h"
#include "search/string_pool.h"

namespace mirabel {

constexpr int kUserLineSize = 1024;
constexpr int kUserMaxWord = 127;
constexpr int kUserMaxEntry = 510;
constexpr int kUserMaxPron = 299;
constexpr int kUserMaxKey = 511;

class USER {
 public:
  USER() = default;
  ~USER();
  USER(const USER&) = delete;
  USER& operator=(const USER&) = delete;

  // True also when the lexicon cannot be opened (it then keeps its content).
  // Lines beyond the limits are rejected and counted in rejected_lines().
  bool Read(const char* path);
  void Release();

  int GetPron(const char* word, const PhoneList& phones, List* list) const;
  static bool ParsePron(const char* text, const PhoneList& phones, List* list);
  bool AddUnknown(const char* word);

  int count() const { return count_; }
  int rejected_lines() const { return rejected_; }
  const List& unknown_words() const { return unknown_; }

 private:
  int Compare(int index, const char* key, size_t length) const;

  char** entries_ = nullptr;
  int count_ = 0;
  int rejected_ = 0;
  StringPool pool_;
  List unknown_;
};

// True for "sil" and for words that begin with "sil:".
bool IsSilToken(const char* word);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_USER_LEXICON_H_
