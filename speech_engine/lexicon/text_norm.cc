/*
 * Turns reference text into a reduced form in a single pass over its bytes, either upper-case
 * English words or Chinese characters set apart by spaces. Both normalisers append through a
 * bounded writer and look at the last byte written to decide whether a separator is added, turned
 * into a full stop or dropped, so runs of punctuation shrink to one mark. The Chinese pass can
 * also filter characters against a sorted table, which the list reader loads from a file and the
 * caller hands over as a pointer and a count.
 */
#include "lexicon/text_norm.h"

#include <cstdio>
#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/text_utils.h"

namespace mirabel {
namespace {

constexpr char kAsciiBreaks[] = ",.!?;:\"()[]{}";
// The full-width marks that end a sentence, each three bytes.
constexpr char kWideBreaks[] = "，。！？；：（）【】“”";
constexpr char kWideQuotes[] = "‘’";
const char* const kDigitWords[] = {"ZERO", "ONE", "TWO",   "THREE", "FOUR",
                                   "FIVE", "SIX", "SEVEN", "EIGHT", "NINE"};

// Steps three bytes at a time, so a list may hold only three-byte characters. The callers make
// sure that three bytes are left at c before they ask.
bool InList(const char* list, const char* c) {
  for (const char* p = list; *p; p += 3) {
    if (std::memcmp(p, c, 3) == 0)
      return true;
  }
  return false;
}

// Output with a hard bound; prev() is the last byte written.
class Out {
 public:
  // One byte is held back for the NUL that Finish writes. Both normalisers return early on size 0,
  // because Finish writes that NUL even when cap_ is 0.
  Out(char* out, size_t size) : out_(out), cap_(size > 0 ? size - 1 : 0) {}
  size_t o() const { return o_; }
  char prev() const { return o_ > 0 ? out_[o_ - 1] : '\0'; }
  void SetPrev(char c) {
    if (o_ > 0)
      out_[o_ - 1] = c;
  }
  void Put(char c) {
    if (o_ < cap_)
      out_[o_++] = c;
  }
  void Put(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
      Put(s[i]);
  }
  int Finish() {
    if (out_)
      out_[o_] = '\0';
    return static_cast<int>(o_);
  }

 private:
  char* out_;
  size_t cap_;
  size_t o_ = 0;
};

// A separator just written becomes the full stop instead of standing before it. "Hi , you" gives
// "HI ", the comma turns the space into '.', the next space is then dropped, and the result is
// "HI.YOU".
void SentenceBreak(Out& out) {
  const char prev = out.prev();
  if (prev == '.' || prev == '\'' || prev == ' ')
    out.SetPrev('.');
  else
    out.Put('.');
}

// An apostrophe counts only straight after a word, so one that follows a separator or another
// apostrophe is dropped. With empty output it would be written, but NormEnglishText skips leading
// marks before it gets here.
void Apostrophe(Out& out) {
  const char prev = out.prev();
  if (prev != '\'' && prev != '.' && prev != ' ')
    out.Put('\'');
}

}  // namespace

int NormEnglishText(const char* text, char* out_buffer, size_t out_size, char keep) {
  if (!out_buffer || out_size == 0)
    return 0;
  Out out(out_buffer, out_size);
  if (!text)
    return out.Finish();
  const size_t n = std::strlen(text);
  for (size_t i = 0; i < n;) {
    const char b = text[i];
    // Tested before the other classes, so that a kept character escapes upper-casing, digit
    // spelling and break handling.
    if (keep && b == keep) {
      out.Put(b);
      ++i;
    } else if (b >= 'A' && b <= 'Z') {
      out.Put(b);
      ++i;
    } else if (b >= 'a' && b <= 'z') {
      out.Put(static_cast<char>(b - 'a' + 'A'));
      ++i;
    } else if (b >= '0' && b <= '9') {
      // Digits are spelled one by one, each followed by a space: "x25" becomes "X TWO FIVE " with
      // the space left at the end. An apostrophe waiting before a digit turns into the separator.
      if (out.o() > 0) {
        if (out.prev() == '\'')
          out.SetPrev(' ');
        if (out.prev() != '.' && out.prev() != ' ')
          out.Put(' ');
      }
      const char* word = kDigitWords[b - '0'];
      out.Put(word, std::strlen(word));
      out.Put(' ');
      ++i;
    } else if (out.o() == 0) {
      // Nothing is written yet, so leading separators vanish and the output cannot begin with a
      // space or a full stop unless keep is that character.
      ++i;
    } else if (b == '\'') {
      Apostrophe(out);
      ++i;
    } else if (std::strchr(kAsciiBreaks, b)) {
      SentenceBreak(out);
      ++i;
    } else if (n - i >= 3 && InList(kWideBreaks, text + i)) {
      SentenceBreak(out);
      i += 3;
    } else if (n - i >= 3 && InList(kWideQuotes, text + i)) {
      Apostrophe(out);
      i += 3;
    } else {
      // An apostrophe that ends a word becomes the space: "dogs' tails" gives "DOGS TAILS".
      // Multi-byte characters outside both lists arrive here byte by byte and leave one space at
      // most.
      if (out.prev() == '\'')
        out.SetPrev(' ');
      if (out.prev() != ' ' && out.prev() != '.')
        out.Put(' ');
      ++i;
    }
  }
  return out.Finish();
}

int NormChineseText(const char* text,
                    char* out_buffer,
                    size_t out_size,
                    const char (*hanzi)[4],
                    int hanzi_count,
                    char keep,
                    bool trace) {
  if (!out_buffer || out_size == 0)
    return 0;
  Out out(out_buffer, out_size);
  if (trace)
    std::printf("endchn %s\n", kWideBreaks);
  if (!text)
    return out.Finish();
  const size_t n = std::strlen(text);
  for (size_t i = 0; i < n;) {
    // Read as unsigned, since lead bytes would compare as negative numbers where char is signed.
    const auto b = static_cast<unsigned char>(text[i]);
    const char prev = out.prev();
    const bool after_break = out.o() == 0 || prev == '.' || prev == ' ';
    if (keep && text[i] == keep) {
      out.Put(keep);
      ++i;
    } else if (b >= 0xE0) {
      // A lead byte without its two followers ends the text: the truncated
      // character is dropped rather than read past the end.
      if (n - i < 3)
        break;
      const char* c = text + i;
      // Advanced before the tests below, whose continue statements would otherwise meet the same
      // character again.
      i += 3;
      if (trace)
        std::printf("wd %.3s\n", c);
      // Break marks are tested before the table, so they work even when the table does not list
      // them.
      if (InList(kWideBreaks, c)) {
        if (out.o() > 0) {
          if (prev == '.' || prev == ' ')
            out.SetPrev('.');
          else
            out.Put('.');
        }
        continue;
      }
      // A count of 0 or less switches the filter off and lets every character through. Otherwise
      // this is a binary search over [lo, hi), which needs the items in ascending byte order;
      // characters not found are dropped without a space.
      if (hanzi_count > 0) {
        int lo = 0, hi = hanzi_count;
        bool found = false;
        while (lo < hi) {
          const int mid = (lo + hi) / 2;
          const int cmp = std::memcmp(hanzi[mid], c, 3);
          if (cmp == 0) {
            found = true;
            break;
          }
          if (cmp < 0)
            lo = mid + 1;
          else
            hi = mid;
        }
        if (!found)
          continue;
      }
      if (!after_break)
        out.Put(' ');
      out.Put(c, 3);
    } else if (IsLetter(b) || (b >= '0' && b <= '9')) {
      char wide[3];
      if (IsLetter(b)) {
        // Setting bit 0x20 folds upper case to lower: 'C' gives k = 2 and the bytes EF BD 83, the
        // same as 'c'.
        const int k = (b | 0x20) - 'a';  // U+FF41 + k
        wide[0] = '\xEF';
        wide[1] = '\xBD';
        wide[2] = static_cast<char>(0x81 + k);
      } else {
        // Digits start at U+FF10, bytes EF BC 90, so '7' ends in 0x97.
        wide[0] = '\xEF';
        wide[1] = '\xBC';
        wide[2] = static_cast<char>(0x90 + (b - '0'));
      }
      if (!after_break)
        out.Put(' ');
      out.Put(wide, 3);
      ++i;
    } else {
      // strchr also matches the list's own terminator, which is why b != 0 is asked. Other bytes,
      // plain spaces among them, leave no output.
      if (std::strchr(kAsciiBreaks, b) && b != 0 && out.o() > 0) {
        if (prev == '.' || prev == ' ')
          out.SetPrev('.');
        else
          out.Put('.');
      }
      ++i;
    }
  }
  return out.Finish();
}

bool ReadHanziList(const char* path, HanziList* list) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    LogMessage("Assess::SetParam: can't open hanzi file", kLogSerious);
    return false;
  }
  char line[256];
  int count = 0;
  while (ReadFileLine(line, sizeof line, f, 0))
    ++count;
  // The old list goes only once the new file is open. The first pass has counted the lines, so the
  // table can be allocated in one piece.
  FreeHanziList(list);
  if (count > 0) {
    list->items = static_cast<char(*)[4]>(CountedAlloc(static_cast<size_t>(count), 4));
    if (list->items) {
      std::rewind(f);
      int i = 0;
      // The bound on i keeps the second pass inside the table. Clearing each item first leaves its
      // fourth byte NUL and pads lines shorter than three bytes.
      while (i < count && ReadFileLine(line, sizeof line, f, 0)) {
        std::memset(list->items[i], 0, 4);
        std::memcpy(list->items[i], line, strnlen(line, 3));
        ++i;
      }
      list->count = i;
    }
  }
  std::fclose(f);
  return true;
}

void FreeHanziList(HanziList* list) {
  CountedFree(list->items);
  list->items = nullptr;
  list->count = 0;
}

}  // namespace mirabel
