/*
 * Loads a binary pronunciation dictionary into one heap block and finds the phone sequences of a
 * phrase. Read sets pointers into that block, unscrambles the words, loads the phone list and lets
 * Check bound the offsets that lookups later follow without tests. GetPhrasePron cuts a phrase
 * into keys from left to right; Find searches the sorted entries by bisection, and AppendEntry
 * passes the alternatives to GetMultiPron, which multiplies the list by them. Entry pointers lead
 * into the block, so Release ends their life.
 */
#include "lexicon/prondict.h"

#include <cctype>
#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/section_reader.h"
#include "base/text_scramble.h"
#include "base/text_utils.h"
#include "lexicon/pron_list.h"

namespace mirabel {
namespace {

// One-character symbols a phrase may carry between its words.
constexpr char kSkipSymbols[] = " \t,.;:?\\|/[]~\"'!@#$%^&*()-_=+{}";

uint32_t HeaderField(const uint8_t* header, int offset) {
  uint32_t v;
  std::memcpy(&v, header + offset, 4);
  return v;
}

// Orders the stored word against the key by unsigned bytes, the order the entry table must be
// sorted in. The key need not end at length: word "ab" against key "abc" gives -1, "abcd" gives 1.
int CompareWord(const char* word, const char* key, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(word[i]);
    const auto b = static_cast<unsigned char>(key[i]);
    if (a != b)
      return a < b ? -1 : 1;
  }
  return word[length] == '\0' ? 0 : 1;
}

// Appends phones and flags the last one: 3 phones plus 2 give 5 with flag 5 set, earlier flags
// staying. A result past 127 phones leaves the record as it was.
bool ExtendRecord(PronRecord* r, const uint8_t* pron) {
  const int count = PronCount(r);
  const int add = pron[0];
  if (count + add > kMaxPronPhones) {
    LogMessage("PRONDICT::GetMultiPron: too long pron", kLogWarning);
    return false;
  }
  std::memcpy(r + 1 + count, pron + 1, add);
  r[0] = static_cast<uint8_t>(count + add);
  // With no phones at all, flag 0 would fall on byte 127, which belongs to the last phone id.
  if (count + add > 0)
    PronFlags(r)[count + add] = 1;
  return true;
}

bool CopyList(const List& from, List* to) {
  for (ListCell* c = from.head; c; c = c->next) {
    PronRecord* copy = NewPronRecord();
    if (!copy)
      return false;
    std::memcpy(copy, c->data, kPronRecordSize);
    if (!AppendPron(to, copy))
      return false;
  }
  return true;
}

void MoveList(List* from, List* to) {
  for (ListCell* c = from->head; c; c = c->next)
    AppendPron(to, static_cast<PronRecord*>(c->data));
  ClearPronList(from, false);
}

}  // namespace

// The index may lie at any byte offset of the body.
uint32_t PRONDICT::PronIndexAt(uint32_t i) const {
  uint32_t v;
  std::memcpy(&v, pron_index_ + i * 4, 4);
  return v;
}

PRONDICT::~PRONDICT() {
  Release();
}

void PRONDICT::Release() {
  CountedFree(body_);
  body_ = nullptr;
  body_size_ = 0;
  entries_ = nullptr;
  entry_count_ = 0;
  pron_index_ = nullptr;
  pron_index_count_ = 0;
  word_text_ = nullptr;
  word_text_size_ = 0;
  pron_area_ = nullptr;
  pron_area_size_ = 0;
  FreePhoneList(&phones_);
}

// Every entry's word must end inside the word area, every pronunciation inside
// the body, and every phone id must name a phone of the list.
bool PRONDICT::Check() const {
  for (int i = 0; i < entry_count_; ++i) {
    const PronDictEntry& e = entries_[i];
    if (e.word >= word_text_size_ ||
        !std::memchr(word_text_ + e.word, '\0', word_text_size_ - e.word))
      return false;
    if (static_cast<uint32_t>(e.first) + e.count > pron_index_count_)
      return false;
    for (int k = 0; k < e.count; ++k) {
      const uint32_t off = PronIndexAt(e.first + k);
      if (off >= pron_area_size_)
        return false;
      const uint8_t* p = pron_area_ + off;
      if (p[0] > kMaxPronPhones || off + 1u + p[0] > pron_area_size_)
        return false;
      for (int j = 1; j <= p[0]; ++j) {
        if (p[j] == 0 || p[j] >= phones_.count)
          return false;
      }
    }
  }
  return true;
}

bool PRONDICT::Read(const char* path) {
  SectionReader in(path);
  if (!in.ok()) {
    LogMessageF(kLogSerious, "PRONDICT::Read: can't open %s", path ? path : "");
    return false;
  }
  Release();
  uint8_t header[kPronDictHeaderSize];
  if (!in.Seek(256) || !in.Read(header, sizeof header)) {
    LogMessageF(kLogSerious, "PRONDICT::Read: damaged dictionary %s", path);
    return false;
  }
  const uint32_t entry_table = HeaderField(header, 0);
  const uint32_t pron_index = HeaderField(header, 8);
  const uint32_t word_start = HeaderField(header, 16);
  const uint32_t word_end = HeaderField(header, 20);
  const uint32_t pron_area = HeaderField(header, 24);
  const uint32_t entry_count = HeaderField(header, 40);
  const uint32_t phone_count = HeaderField(header, 44);
  const uint32_t body_size = HeaderField(header, 48);
  // Each offset is compared with its upper bound before it is subtracted, so the differences
  // cannot wrap: a body of 1000 bytes with its table at 200 holds at most 100 entries.
  const bool layout_ok = body_size > 0 && static_cast<long>(body_size) <= in.Remaining() &&
                         entry_table <= body_size && entry_count <= (body_size - entry_table) / 8 &&
                         entry_count <= 0x7fffffffu && pron_index <= body_size &&
                         word_start <= word_end && word_end <= body_size &&
                         pron_area <= body_size && phone_count <= kPhoneListMax;
  if (layout_ok) {
    body_ = CountedNew<uint8_t>(body_size);
    if (body_ && in.Read(body_, body_size)) {
      body_size_ = body_size;
      entries_ = reinterpret_cast<const PronDictEntry*>(body_ + entry_table);
      entry_count_ = static_cast<int>(entry_count);
      pron_index_ = body_ + pron_index;
      pron_index_count_ = (body_size - pron_index) / 4;
      word_text_ = reinterpret_cast<const char*>(body_ + word_start);
      word_text_size_ = word_end - word_start;
      pron_area_ = body_ + pron_area;
      pron_area_size_ = body_size - pron_area;
      // Check looks for terminators in the words and Find compares them, so both need the plain
      // text.
      UnscrambleBuffer(body_ + word_start, word_text_size_);
    }
  }
  // body_size_ stays 0 when the layout, allocation or body read failed; the phone list comes
  // before Check, which tests ids against its count.
  const bool ok =
      body_size_ > 0 &&
      ReadResourceText(in.file(), static_cast<int>(phone_count), &phones_, in.end()) > 0 && Check();
  if (!ok) {
    LogMessageF(kLogSerious, "PRONDICT::Read: damaged dictionary %s", path);
    Release();
  }
  return ok;
}

const PronDictEntry* PRONDICT::Find(const char* key, size_t length) const {
  int lo = 0, hi = entry_count_;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int c = CompareWord(word_text_ + entries_[mid].word, key, length);
    if (c == 0)
      return &entries_[mid];
    if (c > 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// A null entry, as Find returns for an unknown key, gives false so that GetPhrasePron can try
// another reading.
bool PRONDICT::AppendEntry(const PronDictEntry* entry, List* list) const {
  if (!entry || entry->count == 0)
    return false;
  const uint8_t* prons[256];
  for (int k = 0; k < entry->count; ++k)
    prons[k] = pron_area_ + PronIndexAt(entry->first + k);
  return GetMultiPron(prons, entry->count, list);
}

bool PRONDICT::GetMultiPron(const uint8_t* const* prons, int m, List* list) const {
  if (m <= 0)
    return true;
  // Past 100 records just the first alternative is used, which stops the growth: 60 records times
  // 3 make 180, and those stay 180 afterwards.
  if (list->count > kMaxPronRecords)
    m = 1;
  if (list->count == 0) {
    for (int k = 0; k < m; ++k) {
      PronRecord* r = NewPronRecord();
      if (!r)
        return true;
      const int n = prons[k][0] > kMaxPronPhones ? kMaxPronPhones : prons[k][0];
      r[0] = static_cast<uint8_t>(n);
      std::memcpy(r + 1, prons[k] + 1, n);
      if (n > 0)
        PronFlags(r)[n] = 1;
      AppendPron(list, r);
    }
    return true;
  }
  // The cross product, ordered by alternative first: the records as they are
  // extended with alternative 0, then fresh copies extended with 1, 2, ...
  List saved;
  // The copy must be taken before alternative 0 extends the records in place; if it fails, just
  // that alternative is used.
  if (m > 1 && !CopyList(*list, &saved)) {
    ClearPronList(&saved);
    m = 1;
  }
  for (ListCell* c = list->head; c; c = c->next)
    ExtendRecord(static_cast<PronRecord*>(c->data), prons[0]);
  for (int k = 1; k < m; ++k) {
    List copy;
    // The last alternative takes over the saved records instead of copying them, and saved is
    // emptied so that the final clear does not free them.
    if (k == m - 1) {
      copy = saved;
      saved = List();
    } else if (!CopyList(saved, &copy)) {
      ClearPronList(&copy);
      break;
    }
    for (ListCell* c = copy.head; c; c = c->next)
      ExtendRecord(static_cast<PronRecord*>(c->data), prons[k]);
    MoveList(&copy, list);
  }
  ClearPronList(&saved);
  return true;
}

int PRONDICT::GetPhrasePron(const char* phrase, List* list) const {
  ClearPronList(list);
  if (!phrase || !body_)
    return 0;
  const size_t n = std::strlen(phrase);
  // The limit also guards the word buffer below, sized for 127 letters and a terminator.
  if (n > kMaxPhraseBytes)
    return 0;
  size_t p = 0;
  while (p < n) {
    const auto b = static_cast<unsigned char>(phrase[p]);
    // Three bytes, the UTF-8 length of a common Chinese character, are tried first unless all are
    // letters; a miss falls through to the shorter readings.
    if (n - p >= 3 && !(IsLetter(b) && IsLetter(static_cast<unsigned char>(phrase[p + 1])) &&
                        IsLetter(static_cast<unsigned char>(phrase[p + 2])))) {
      if (AppendEntry(Find(phrase + p, 3), list)) {
        p += 3;
        continue;
      }
    }
    if (b >= '0' && b <= '9') {
      if (AppendEntry(Find(phrase + p, 1), list)) {
        p += 1;
        continue;
      }
    }
    if (IsLetter(b)) {
      char word[kMaxPhraseBytes + 1];
      size_t run = 0;
      while (p + run < n && IsLetter(static_cast<unsigned char>(phrase[p + run]))) {
        word[run] = static_cast<char>(std::tolower(static_cast<unsigned char>(phrase[p + run])));
        ++run;
      }
      word[run] = '\0';
      if (run > 1 && AppendEntry(Find(word, run), list)) {
        p += run;
        continue;
      }
      // An unknown word is spelled letter by letter. If a letter is unknown too, p stops on it and
      // the checks below empty the list.
      size_t spelled = 0;
      while (spelled < run && AppendEntry(Find(word + spelled, 1), list))
        ++spelled;
      p += spelled;
      if (spelled == run)
        continue;
    }
    // A colon ends the phrase with what was found so far; this test must precede the skip list,
    // which holds a colon too.
    if (phrase[p] == ':')
      return list->count;
    if (phrase[p] != '\0' && std::strchr(kSkipSymbols, phrase[p])) {
      ++p;
      continue;
    }
    ClearPronList(list);
    return 0;
  }
  return list->count;
}

}  // namespace mirabel
