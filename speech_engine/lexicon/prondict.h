// The pronunciation dictionary: a binary section with sorted entries, a
// pronunciation index and area, scrambled word texts and the phone list.
#ifndef SPEECH_ENGINE_LEXICON_PRONDICT_H_
#define SPEECH_ENGINE_LEXICON_PRONDICT_H_

#include <cstdint>

#include "base/mem_pool.h"
#include "base/resource_section.h"

namespace mirabel {

constexpr int kPronDictHeaderSize = 56;
constexpr int kMaxPhraseBytes = 127;

#pragma pack(push, 1)
struct PronDictEntry {
  uint32_t word;   // offset from the word text area
  uint16_t first;  // first pronunciation in the index
  uint8_t count;   // pronunciation count
  uint8_t unused;
};
#pragma pack(pop)
static_assert(sizeof(PronDictEntry) == 8, "dictionary entry");

class PRONDICT {
 public:
  PRONDICT() = default;
  ~PRONDICT();
  PRONDICT(const PRONDICT&) = delete;
  PRONDICT& operator=(const PRONDICT&) = delete;

  // Reads and checks the section; on failure nothing stays loaded.
  bool Read(const char* path);
  void Release();

  // The pronunciations of a phrase (cross product over its characters), 0
  // with the list emptied when a character is neither known nor skippable or
  // the phrase is longer than 127 bytes.
  int GetPhrasePron(const char* phrase, List* list) const;
  // Appends the m alternatives (each a count byte and phone ids) to list.
  bool GetMultiPron(const uint8_t* const* prons, int m, List* list) const;

  const PhoneList& phones() const { return phones_; }
  int entry_count() const { return entry_count_; }

 private:
  const PronDictEntry* Find(const char* key, size_t length) const;
  // Appends the entry's pronunciations; false when it has none.
  bool AppendEntry(const PronDictEntry* entry, List* list) const;
  bool Check() const;
  uint32_t PronIndexAt(uint32_t i) const;

  uint8_t* body_ = nullptr;
  uint32_t body_size_ = 0;
  const PronDictEntry* entries_ = nullptr;
  int entry_count_ = 0;
  const uint8_t* pron_index_ = nullptr;
  uint32_t pron_index_count_ = 0;
  const char* word_text_ = nullptr;
  uint32_t word_text_size_ = 0;
  const uint8_t* pron_area_ = nullptr;
  uint32_t pron_area_size_ = 0;
  PhoneList phones_;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_PRONDICT_H_
