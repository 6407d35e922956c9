// Pronunciation records (255 bytes: phone count, up to 127 phone ids, and a
// boundary flag per phone) and the lists that own them.
#ifndef SPEECH_ENGINE_LEXICON_PRON_LIST_H_
#define SPEECH_ENGINE_LEXICON_PRON_LIST_H_

#include <cstdint>

#include "base/mem_pool.h"

namespace mirabel {

constexpr int kPronRecordSize = 255;
constexpr int kMaxPronPhones = 127;
constexpr int kMaxPronRecords = 100;

// Byte 0 the count, bytes 1..127 phone ids, byte 127 + i the flag after phone i.
using PronRecord = uint8_t;

inline int PronCount(const PronRecord* r) {
  return static_cast<int8_t>(r[0]);
}
inline uint8_t* PronFlags(PronRecord* r) {
  return r + kMaxPronPhones;  // PronFlags(r)[i] for phone i, 1-based
}

PronRecord* NewPronRecord();
// Appends a record to the list, which then owns it; false (record freed) when
// no list cell can be had.
bool AppendPron(List* list, PronRecord* record);
// Frees the records too when free_records is set, else only the cells.
void ClearPronList(List* list, bool free_records = true);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_PRON_LIST_H_
