/*
 * Loads an n-gram language model and scores one word at a time against a history. The tables go by
 * order: unigrams, middle orders, then the top order, and a record below the top stores where its
 * children end in the next table. Read takes the header, the tables and the dictionary in file
 * order, checking the tables before the back-off shift is applied. Score keeps its history in the
 * caller's *state and *order and lowers the order until the word is found.
 */
#include "search/lm.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/section_reader.h"
#include "base/text_utils.h"

namespace mirabel {
namespace {

constexpr int kDictLineSize = 1024;

}  // namespace

LM::~LM() {
  Release();
}

// The dictionary strings live in pool_, so the pool is reset together with dict_.
void LM::Release() {
  CountedFree(unigrams_);
  for (int k = 0; k <= kMaxOrder; ++k) {
    CountedFree(mid_[k]);
    mid_[k] = nullptr;
    mid_count_[k] = 0;
  }
  CountedFree(top_);
  CountedFree(top_scores_);
  CountedFree(dict_);
  unigrams_ = nullptr;
  top_ = nullptr;
  top_scores_ = nullptr;
  dict_ = nullptr;
  order_ = 0;
  factor_ = 0.0f;
  unigram_count_ = 0;
  top_count_ = 0;
  dict_count_ = 0;
  pool_.Reset();
}

// The test for k == 1 comes first and the top order second: in a bigram model order 2 is the top
// table, and mid_ is not used at all.
int LM::TableCount(int k) const {
  if (k == 1)
    return unigram_count_;
  if (k == order_)
    return top_count_;
  return mid_count_[k];
}

// Needs order_ to be set. A count stands before each table and is tested against the bytes left
// before anything is allocated. What was read before a failure is left for Read to release.
bool LM::ReadTables(SectionReader& in) {
  int32_t v = 0;
  if (!in.ReadInt32(&unigram_count_) || unigram_count_ < 2 ||
      !in.Fits(unigram_count_, sizeof(LmUnigram)))
    return false;
  unigrams_ = CountedNew<LmUnigram>(static_cast<size_t>(unigram_count_));
  if (!unigrams_ || !in.ReadArray(unigrams_, unigram_count_, sizeof(LmUnigram)))
    return false;
  for (int k = 2; k < order_; ++k) {
    if (!in.ReadInt32(&v) || v < 0 || !in.Fits(v, sizeof(LmMidGram)))
      return false;
    mid_count_[k] = v;
    if (v > 0) {
      mid_[k] = CountedNew<LmMidGram>(static_cast<size_t>(v));
      if (!mid_[k] || !in.ReadArray(mid_[k], v, sizeof(LmMidGram)))
        return false;
    }
  }
  // The top order is stored as two arrays, first all the records and then all the scores, so the
  // size test counts both.
  if (!in.ReadInt32(&top_count_) || top_count_ < 0 ||
      !in.Fits(top_count_, sizeof(LmTopGram) + sizeof(int16_t)))
    return false;
  if (top_count_ > 0) {
    top_ = CountedNew<LmTopGram>(static_cast<size_t>(top_count_));
    top_scores_ = CountedNew<int16_t>(static_cast<size_t>(top_count_));
    if (!top_ || !top_scores_ || !in.ReadArray(top_, top_count_, sizeof(LmTopGram)) ||
        !in.ReadArray(top_scores_, top_count_, sizeof(int16_t)))
      return false;
  }
  return true;
}

// Child ranges must grow and stay inside the next table; back-off histories
// and word ids must name existing records.
bool LM::CheckTables() const {
  // Scores become integers when summed: they must be numbers well inside
  // that range.
  constexpr float kScoreLimit = 1.0e7f;
  uint32_t prev = 0;
  for (int w = 0; w < unigram_count_; ++w) {
    const LmUnigram& u = unigrams_[w];
    // Written as a negated "less than" so that NaN, for which the comparison is false, is rejected
    // too.
    if (!(std::fabs(u.score) < kScoreLimit) || !(std::fabs(u.backoff) < kScoreLimit))
      return false;
    if (unigrams_[w].end < prev || unigrams_[w].end > static_cast<uint32_t>(TableCount(2)))
      return false;
    prev = unigrams_[w].end;
  }
  for (int k = 2; k < order_; ++k) {
    int32_t last = 0;
    for (int i = 0; i < mid_count_[k]; ++i) {
      const LmMidGram& r = mid_[k][i];
      // Starting from last = 0 also rules out negative ends, which are signed here.
      if (r.end < last || r.end > TableCount(k + 1) || r.word < 0 || r.word >= unigram_count_ ||
          r.history < 0 || r.history >= TableCount(k - 1))
        return false;
      last = r.end;
    }
  }
  for (int i = 0; i < top_count_; ++i) {
    if (top_[i].word >= static_cast<uint32_t>(unigram_count_) || top_[i].history < 0 ||
        top_[i].history >= TableCount(order_ - 1))
      return false;
  }
  return true;
}

// Adds to the back-offs in place, so it must run once per load. With a factor of 1.5 the shift is
// -0.45: unigram back-offs are floats and take it in full, while an int16 back-off of -5 becomes
// -5.45 and is cut back to -5.
void LM::ApplyBackoffPenalty() {
  const float x = factor_ * -0.3f;
  if (std::fabs(x) <= 0.001f)
    return;
  for (int w = 0; w < unigram_count_; ++w)
    unigrams_[w].backoff += x;
  for (int k = 2; k < order_; ++k) {
    for (int i = 0; i < mid_count_[k]; ++i)
      mid_[k][i].backoff = static_cast<int16_t>(static_cast<int>(mid_[k][i].backoff + x));
  }
}

// Continues in the same file where the tables ended. It skips to '#', takes the word count from
// the rest of that line, then one word per line. The variable left counts the bytes up to the
// section's end.
bool LM::ReadDictionary(SectionReader& in) {
  FILE* f = in.file();
  int c;
  long left = in.Remaining();
  while (left > 0 && (c = std::fgetc(f)) != EOF) {
    --left;
    if (c == '#')
      break;
    if (left == 0)
      return false;
  }
  if (left <= 0)
    return false;
  char line[kDictLineSize];
  // fgets reads one byte less than the size it is given, so left + 1 stops it at the section's
  // end: 5 bytes left means a size of 6.
  if (!std::fgets(line, static_cast<int>(std::min<long>(sizeof line, left + 1)), f))
    return false;
  char* end = nullptr;
  const long n = std::strtol(line, &end, 10);
  // Refuses a line without digits and a dictionary with more words than there are unigrams.
  if (end == line || n < 0 || n > unigram_count_)
    return false;
  dict_ = CountedNew<char*>(static_cast<size_t>(n) + 1);
  if (!dict_)
    return false;
  int rejected = 0;
  for (long i = 0; i < n; ++i) {
    // A word line too long for the buffer would shift every later word.
    if (!ReadFileLine(line, sizeof line, f, in.end(), &rejected) || rejected > 0)
      return false;
    dict_[i] = pool_.Add(line);
    if (!dict_[i])
      return false;
    dict_count_ = static_cast<int>(i + 1);
  }
  return true;
}

bool LM::Read(const char* path) {
  Release();
  SectionReader in(path);
  if (!in.ok()) {
    LogInfoF("LM::Read: can't open %s", path ? path : "");
    return false;
  }
  char tag[4];
  if (!in.Read(tag, 4) || std::memcmp(tag, "FSN2", 4) != 0) {
    LogInfo("LM::Read: not FSN2 format, must be FSN2");
    return false;
  }
  int32_t order = 0;
  char factor[8];
  if (!in.ReadInt32(&order) || !in.Read(factor, 8) || order < 2 || order > kMaxOrder) {
    LogInfoF("LM::Read: damaged FSN2 section %s", path);
    return false;
  }
  // Must come before ReadTables and CheckTables, which take the number of tables from order_.
  order_ = order;
  // The field is eight bytes long in the file, but only the first four are used, as a float.
  std::memcpy(&factor_, factor, sizeof factor_);
  // The factor divides scores that become ints and shifts the int16 back-offs: outside this
  // range those conversions overflow (a factor of 1e30 scored -2147483647).
  const float magnitude = std::fabs(factor_);
  if (!(magnitude >= kMinFactor && magnitude <= kMaxFactor) || !ReadTables(in) ||
      !CheckTables()) {
    LogInfoF("LM::Read: damaged FSN2 section %s", path);
    Release();
    return false;
  }
  ApplyBackoffPenalty();
  if (!ReadDictionary(in)) {
    LogInfo("LM::Read: can't find tag '#' for dict");
    Release();
    return false;
  }
  LogInfoF("lm format=FSN2, Ngram=%d, fLMFactor=%f, dictNum=%d", order_, factor_, dict_count_);
  return true;
}

// Only ends are stored; a range starts where the previous record's range ends. With ends 4 and 9,
// record 0 has children 0 to 3 and record 1 has 4 to 8. Equal ends give an empty range. k must lie
// below order_, as top records have no children.
void LM::ChildRange(int k, int record, int32_t* lo, int32_t* hi) const {
  if (k == 1) {
    *lo = record == 0 ? 0 : static_cast<int32_t>(unigrams_[record - 1].end);
    *hi = static_cast<int32_t>(unigrams_[record].end);
  } else {
    *lo = record == 0 ? 0 : mid_[k][record - 1].end;
    *hi = mid_[k][record].end;
  }
}

// On entry *state is a record in the table of order *order, or is ignored when *order is 0 or
// less. A word outside the unigram table scores 0 and leaves both untouched. A miss lowers the
// order by one, so the loop ends at the unigrams at the latest.
int LM::Score(int word, int* state, int* order, int* flag) const {
  if (*flag < 1)
    *flag = 1;
  if (!unigrams_ || word < 0 || word >= unigram_count_)
    return 0;
  int sum = 0;
  for (;;) {
    const int k = *order;
    if (k <= 0) {
      *order = 1;
      *state = word;
      return sum + static_cast<int>(unigrams_[word].score);
    }
    int32_t lo, hi;
    ChildRange(k, *state, &lo, &hi);
    const bool top = k + 1 == order_;
    int found = -1;
    // Halving the range relies on ascending word ids among the children of one record.
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int32_t w = top ? static_cast<int32_t>(top_[mid].word) : mid_[k + 1][mid].word;
      if (w == word) {
        found = mid;
        break;
      }
      if (w < word)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (found >= 0) {
      // A top record cannot serve as a history, so the state becomes the record it names one order
      // lower: after a trigram hit, a bigram record.
      if (top) {
        *state = top_[found].history;
        *order = order_ - 1;
        return sum + top_scores_[found];
      }
      *order = k + 1;
      *state = found;
      return sum + mid_[k + 1][found].score;
    }
    if (k == 1) {
      // The sum is cut to an integer after the float is added: -10 with a back-off of -2.5 gives
      // -12. The state of 0 is only a filler, since order 0 looks at the word alone.
      sum = static_cast<int>(static_cast<float>(sum) + unigrams_[*state].backoff);
      *state = 0;
    } else {
      // The back-off has to be added before *state moves to the shorter history, or it would come
      // from the wrong record.
      sum += mid_[k][*state].backoff;
      *state = mid_[k][*state].history;
    }
    *order = k - 1;
  }
}

}  // namespace mirabel
