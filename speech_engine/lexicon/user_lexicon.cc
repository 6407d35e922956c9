/*
 * Loads a pronunciation lexicon from text and answers lookups from it. Each accepted line is
 * packed into one pooled string, made of a length byte, the word and its phones, and an array of
 * pointers keeps the order of the file. Nothing here sorts, so the file itself must be in the byte
 * order that Compare defines, or the binary search misses words. A lookup finds one match, walks
 * to its neighbours for further pronunciations and parses each phone string into a record only
 * then. The pool also holds the unknown words, so reading a new lexicon drops those too.
 */
#include "lexicon/user_lexicon.h"

#include <cstring>
#include <vector>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/section_reader.h"
#include "base/text_utils.h"
#include "lexicon/pron_list.h"

namespace mirabel {

USER::~USER() {
  Release();
}

// entries_ owns just the pointer array; the strings belong to pool_. The unknown words are copies
// in the same pool, so their list is cleared together with it.
void USER::Release() {
  CountedFree(entries_);
  entries_ = nullptr;
  count_ = 0;
  rejected_ = 0;
  ListClear(&unknown_, 0);
  pool_.Reset();
}

bool USER::Read(const char* path) {
  SectionReader in(path);
  if (!in.ok()) {
    LogMessageF(kLogSerious, "USER::Read: can't open %s", path ? path : "");
    return true;
  }
  Release();
  std::vector<char*> stored;
  char line[kUserLineSize];
  int rejected = 0;
  while (ReadFileLine(line, sizeof line, in.file(), in.end(), &rejected)) {
    const char* p = line;
    while (*p == ' ' || *p == '\t')
      ++p;
    const char* tab = std::strchr(p, '\t');
    // Lines without a tab after the word are passed over and not counted as rejected.
    if (!tab)
      continue;
    const size_t word_len = static_cast<size_t>(tab - p);
    const char* pron = tab + 1;
    while (*pron == ' ' || *pron == '\t')
      ++pron;
    const size_t pron_len = std::strlen(pron);
    // The word length has to fit the single length byte, and word plus phones the 510 bytes that
    // entry leaves for them.
    if (word_len == 0 || word_len > kUserMaxWord || pron_len > kUserMaxPron ||
        word_len + pron_len > kUserMaxEntry) {
      ++rejected;
      continue;
    }
    // "ab<TAB>k a" is stored as the byte 2, then "ab", then "k a" and a NUL: six bytes without the
    // NUL. No separator is needed, as the length byte tells where the phones begin.
    char entry[1 + kUserMaxEntry + 1];
    entry[0] = static_cast<char>(word_len);
    std::memcpy(entry + 1, p, word_len);
    std::memcpy(entry + 1 + word_len, pron, pron_len + 1);
    char* copy = pool_.Add(entry, 1 + word_len + pron_len);
    if (copy)
      stored.push_back(copy);
  }
  rejected_ = rejected;
  if (!stored.empty()) {
    entries_ = CountedNew<char*>(stored.size());
    if (entries_) {
      std::memcpy(entries_, stored.data(), stored.size() * sizeof(char*));
      count_ = static_cast<int>(stored.size());
    }
  }
  return true;
}

// The sign is that of the entry against the key. When the shared bytes agree the shorter one comes
// first, so entry "ab" against key "abc" gives -1.
int USER::Compare(int index, const char* key, size_t length) const {
  const char* e = entries_[index];
  const size_t n = static_cast<unsigned char>(e[0]);
  const int c = std::memcmp(e + 1, key, n < length ? n : length);
  if (c != 0)
    return c;
  return n == length ? 0 : (n < length ? -1 : 1);
}

int USER::GetPron(const char* word, const PhoneList& phones, List* list) const {
  ClearPronList(list);
  if (!word || count_ == 0)
    return 0;
  const char* colon = std::strchr(word, ':');
  // Only the part before a colon is looked up, so "read:2" searches for "read".
  const size_t length = colon ? static_cast<size_t>(colon - word) : std::strlen(word);
  if (length > kUserMaxKey)
    return 0;
  int lo = 0, hi = count_, found = -1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(mid, word, length);
    if (c == 0) {
      found = mid;
      break;
    }
    if (c > 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (found < 0)
    return 0;
  int collected = 0;
  auto take = [&](int i) {
    const char* e = entries_[i];
    ParsePron(e + 1 + static_cast<unsigned char>(e[0]), phones, list);
    ++collected;
  };
  // The search may land anywhere in a run of equal words. With matches at 4, 5 and 6 and a hit at
  // 5, the order taken is 5, 4, 6, up to kMaxPronRecords. The result counts matching entries, also
  // those ParsePron turns down.
  for (int i = found; i >= 0 && collected < kMaxPronRecords && Compare(i, word, length) == 0; --i)
    take(i);
  for (int i = found + 1;
       i < count_ && collected < kMaxPronRecords && Compare(i, word, length) == 0; ++i)
    take(i);
  return collected;
}

bool USER::ParsePron(const char* text, const PhoneList& phones, List* list) {
  PronRecord* r = NewPronRecord();
  if (!r)
    return false;
  int n = 0;
  const char* p = text;
  while (p && *p) {
    while (*p == ' ' || *p == '\t')
      ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t')
      ++p;
    const size_t len = static_cast<size_t>(p - start);
    if (len == 0)
      break;
    // "sp" is not stored as a phone but flags the one before it: in "a sp b" n is 1 at that point,
    // the slot of "a" in the record. A leading "sp" has no phone to mark and is ignored.
    if (len == 2 && std::strncmp(start, "sp", 2) == 0) {
      if (n > 0)
        PronFlags(r)[n] = 1;
      continue;
    }
    char name[64];
    const size_t copy = len < sizeof name - 1 ? len : sizeof name - 1;
    std::memcpy(name, start, copy);
    name[copy] = '\0';
    // Names of 63 characters or more are not looked up; they count as unknown, and their cut form
    // serves the log. Id 0 means not found and discards the whole record.
    const int id = len < sizeof name - 1 ? FindPhone(phones, name) : 0;
    if (id == 0) {
      LogMessageF(kLogSerious, "USER::ParsePron: can't find the monophone %s", name);
      CountedFree(r);
      return false;
    }
    // Further phones are dropped, but the record is kept with the first kMaxPronPhones.
    if (n == kMaxPronPhones) {
      LogMessage("USER::ParsePron: too long pron", kLogSerious);
      break;
    }
    r[1 + n++] = static_cast<uint8_t>(id);
  }
  r[0] = static_cast<uint8_t>(n);
  return AppendPron(list, r);
}

bool USER::AddUnknown(const char* word) {
  // The list holds the pool's copy, so the caller's buffer need not outlive the call; the copy
  // lasts until Release.
  char* copy = pool_.Add(word);
  return copy && ListAppend(&unknown_, copy);
}

bool IsSilToken(const char* word) {
  return word && (std::strcmp(word, "sil") == 0 || std::strncmp(word, "sil:", 4) == 0);
}

}  // namespace mirabel
