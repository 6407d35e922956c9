// The end of the search and its results: the stop test, the partial and
// final results, and the paths read back from the best instance.
#include "search/search_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/text_utils.h"
#include "search/hmm_map.h"
#include "search/lm.h"
#include "search/net.h"
#include "search/search_state_internal.h"
#include "search/slot.h"
#include "search/slot_link.h"

namespace mirabel {

using namespace search_internal;

// ---- stop test, end and results ----

bool SearchState::StopTest(int t) {
  // True from five frames before a known speech end: with speech_end_ at 100, from t = 95.
  const bool near_end = speech_end_ >= 1 && speech_end_ <= t + 5;
  if (best_count_ == 0) {
    CopyText(last_partial_, sizeof last_partial_, "sil");
    unchanged_ = 0;
  }
  const ModelInstance* best = nullptr;
  // The walk runs from the tail and a later cell must be strictly better, so the instance nearest
  // the tail wins a tie.
  for (ActiveCell* c = active_tail_; c; c = c->prev) {
    const ModelInstance* m = c->instance;
    if (near_end && !(LastToken(m) && (m->type == kGroupInstance ||
                                       (m->node && IsEmptyTail(m->node->child)))))
      continue;
    if (!best || m->best > best->best)
      best = m;
  }
  if (best) {
    // The last three best instances are kept because PartialResult compares them. When no instance
    // qualifies, the history and the counters stay unchanged.
    best_[2] = best_[1];
    best_[1] = best_[0];
    best_[0] = best;
    ++best_count_;
    // A null partial resets the stability count but leaves last_partial_ as it is, so a text that
    // comes back later can still match it.
    const char* text = PartialResult(2);
    if (text && std::strcmp(text, last_partial_) == 0) {
      ++unchanged_;
    } else {
      unchanged_ = 0;
      if (text)
        CopyText(last_partial_, sizeof last_partial_, text);
    }
  }
  return near_end || unchanged_ >= params_[kStableLimit];
}

const char* SearchState::PartialResult(int kind) {
  // Until ten best instances have been noted there is no partial result, and what an earlier one
  // left in the cache fields is cleared.
  if (best_count_ < 10) {
    partial_instance_ = nullptr;
    partial_frame_ = -1;
    partial_text_[0] = 0;
    return nullptr;
  }
  const ModelInstance* m = best_[0];
  // For an unchanged best instance the cached text is returned without reading the path again, and
  // partial_frame_ moves on by one per call.
  if (m == partial_instance_) {
    ++partial_frame_;
    return partial_text_;
  }
  if (!LastToken(m) || !m->predecessor)
    return nullptr;
  const bool near_end = speech_end_ >= 1 && speech_end_ <= frame_ + 5;
  // Away from the speech end, an instance has to be the best three times running before its path
  // is read, which keeps short-lived leaders out of the partial text.
  if (!near_end && !(best_[1] == m && best_[2] == m))
    return nullptr;
  SearchResult* r = MakeResult(m, kind);
  if (!r)
    return nullptr;
  CopyText(partial_text_, sizeof partial_text_, r->text);
  partial_frame_ = frame_;
  partial_instance_ = m;
  // The old result is freed only once its replacement exists, so a failed MakeResult leaves the
  // cache whole.
  FreeSearchResult(partial_result_);
  partial_result_ = r;
  return partial_text_;
}

// Final means the last token is present, the gram node has no following word and the instance
// stands at a word end.
bool SearchState::IsFinal(const ModelInstance* m) const {
  return LastToken(m) && m->gram && !m->gram->child && AtWordEnd(m);
}

void SearchState::Finish() {
  for (ActiveCell* c = active_head_; c; c = c->next) {
    ModelInstance* m = c->instance;
    // IsFinal looks at the last token, so it has to be asked before ReleaseStates runs on the
    // instance.
    const bool keep = IsFinal(m);
    ReleaseStates(m, keep);
  }
  ClearResults();
  // One entry per active cell is enough because each cell yields at most one result; this relies
  // on active_count_ matching the list. Without memory the search still finishes, with no results.
  SearchResult** all = CountedNew<SearchResult*>(static_cast<size_t>(std::max(1, active_count_)));
  int n = 0;
  if (all) {
    for (ActiveCell* c = active_tail_; c; c = c->prev) {
      if (!LastToken(c->instance))
        continue;
      SearchResult* r = MakeResult(c->instance, 0);
      if (r)
        all[n++] = r;
    }
    n = KeepBestResults(all, n);
    // The surplus is freed before n is cut to the limit. results_ then takes over the kept
    // results, and only the pointer array is released.
    for (int i = kMaxBestResults; i < n; ++i)
      FreeSearchResult(all[i]);
    n = std::min(n, kMaxBestResults);
    std::copy(all, all + n, results_);
    CountedFree(all);
  }
  result_count_ = n;
  finished_ = true;
}

// ---- reading a path back ----

namespace {

constexpr int kMaxCore = 512;
constexpr int kCommaItem = -1;

// The grammar id a result starts with: the instance's own for a final result,
// else the one of the word that ends its sentence, when it is that close.
int ResultGramId(const ModelInstance* instance, int kind) {
  const GramNode* g = instance->gram;
  if (!g)
    return -1;
  if (kind == 0 || !g->child)
    return g->word.gram_id;
  // Looks one word ahead, and only at the first child. With two or more words still to come the id
  // is -1.
  if (!g->child->child)
    return g->child->word.gram_id;
  return -1;
}

}  // namespace

// The core words of a path by segment index (kCommaItem a comma between
// slots): the segment array may move while the path is read.
struct SearchState::CoreWords {
  int items[kMaxCore];
  int count = 0;
};

namespace {

// The core words in speaking order, with commas between slots, as
// "[words] " after the grammar id; a final result ends with a sentence mark.
void AppendCoreWords(const int* items, int count, int kind, SearchResult* r) {
  static const char kComma[] = "\xEF\xBC\x8C";
  static thread_local char joined[kResultTextSize];
  joined[0] = 0;
  // Items were noted from the end of the path, so the highest index is spoken first. For {2, -1,
  // 5, -1} the outer comma is dropped and the output is segment 5, a comma, segment 2.
  int first = count - 1, last = 0;
  while (first >= 0 && items[first] == kCommaItem)
    --first;
  while (last <= first && items[last] == kCommaItem)
    ++last;
  for (int i = first; i >= last; --i) {
    if (items[i] == kCommaItem) {
      AppendText(joined, sizeof joined, kComma);
      continue;
    }
    // Works on a copy, because ForwardSegments later appends the segment's full text, ':' part
    // included.
    char word[kSegmentTextSize];
    CopyText(word, sizeof word, r->segments[items[i]].text);
    if (char* colon = std::strchr(word, ':'))
      *colon = 0;
    AppendText(joined, sizeof joined, word);
  }
  if (!joined[0])
    return;
  if (kind == 0 && std::strlen(joined) + 4 < sizeof joined)
    AppendSentenceMark(joined);
  AppendText(r->text, sizeof r->text, "[");
  AppendText(r->text, sizeof r->text, joined);
  AppendText(r->text, sizeof r->text, "] ");
}

// The segments in speaking order, each with its own frames and score instead
// of the path's running ones, and their words appended to the text.
void ForwardSegments(SearchResult* r) {
  // Running totals become differences: scores -100, -250, -430 with last frames 9, 24, 40 turn
  // into -100, -150, -180 starting at frames 0, 10, 25. score_sum thus ends at the path's total,
  // -430. The reversal invalidates the indices in CoreWords, so AppendCoreWords has to run
  // earlier.
  std::reverse(r->segments, r->segments + r->segment_count);
  int previous_score = 0, previous_last = -1;
  for (int i = 0; i < r->segment_count; ++i) {
    PathSegment& s = r->segments[i];
    const int cumulative = s.score;
    s.first_frame = static_cast<int16_t>(previous_last + 1);
    s.score = cumulative - previous_score;
    previous_score = cumulative;
    previous_last = s.last_frame;
    r->score_sum += s.score;
    r->offset_sum += s.entry_offset;
    if (s.text[0]) {
      AppendText(r->text, sizeof r->text, s.text);
      AppendText(r->text, sizeof r->text, " ");
    }
  }
}

// The text without the grammar's '!' marks.
void DropMarks(char* text) {
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (*p != '!')
      *out++ = *p;
  }
  *out = 0;
}

}  // namespace

// Builds the text in the order confidence, grammar id, core words in brackets, then the words of
// the path, as in "1.00 12 [words] words ". The caller owns the result. Null means no instance, no
// last token, no memory, or a final result asked of an instance without a label.
SearchResult* SearchState::MakeResult(const ModelInstance* instance, int kind) const {
  if (!instance || (kind == 0 && !instance->label))
    return nullptr;
  if (!LastToken(instance))
    return nullptr;
  SearchResult* r = NewSearchResult();
  if (!r)
    return nullptr;
  char number[16];
  std::snprintf(number, sizeof number, "%d ", ResultGramId(instance, kind));
  AppendText(r->text, sizeof r->text, number);
  CoreWords core;
  CollectPath(instance, r, &core);
  if (core.count > 0)
    AppendCoreWords(core.items, core.count, kind, r);
  ForwardSegments(r);
  DropMarks(r->text);
  // Needs the per-segment scores that ForwardSegments leaves, so it comes after it. -850 and -600
  // are average scores per frame, mapped to the range 0.22 to 0.98.
  ScoreToConfidence(r, -850.0f, -600.0f, 0.22f, 0.98f);
  return r;
}

// Backwards along the path from |instance|: one segment per instance, with
// the score and last frame of its last token, and the core words noted.
void SearchState::CollectPath(const ModelInstance* instance,
                              SearchResult* r,
                              CoreWords* core) const {
  const StateToken* token = LastToken(instance);
  for (const ModelInstance* m = instance; m && token;) {
    PathSegment* s = AppendSegment(r);
    // Without memory the path stops here, and the result keeps the segments nearest its end.
    if (!s)
      break;
    s->score = token->score;
    s->last_frame = token->frame;
    s->entry_offset = m->entry_offset;
    s->centre = m->hmm ? m->model.centre : 0;
    const char* word = WordText(m);
    const bool silence = word && IsSilenceText(word);
    const Slot* slot = m->gram ? m->gram->word.slot : nullptr;
    // A word's text goes on its tail instance alone, but on each instance of a silence, so that
    // all its frames can be recognised by text.
    if (word && (m->type == kTailInstance || silence)) {
      CopyText(s->text, sizeof s->text, word);
      s->garbage = slot && slot->garbage();
      s->core = slot && slot->core();
      if (s->core && core->count < kMaxCore)
        core->items[core->count++] = r->segment_count - 1;
    }
    const ModelInstance* up = m->predecessor;
    const Slot* up_slot = (up && up->gram) ? up->gram->word.slot : nullptr;
    // A comma is noted where the path crosses from one slot to another, but not before the first
    // core word and not twice in a row.
    if (up && up_slot != slot && core->count > 0 && core->items[core->count - 1] != kCommaItem &&
        core->count < kMaxCore)
      core->items[core->count++] = kCommaItem;
    // Follows the tokens back to the one that entered this instance; the token before it is where
    // the path left the preceding instance. Without an entry token the path ends here.
    const StateToken* entry = token;
    while (entry && entry->kind != kEntryToken)
      entry = entry->predecessor;
    token = entry ? entry->predecessor : nullptr;
    m = up;
  }
}

// Reads the current best path without the stability conditions of PartialResult and without its
// cache; the caller frees the result.
SearchResult* SearchState::CurrentBestPath() const {
  const ModelInstance* m = best_count_ > 0 ? best_[0] : nullptr;
  if (!m || !LastToken(m) || !m->predecessor)
    return nullptr;
  return MakeResult(m, 2);
}

int SearchState::TrailingSilenceFrames() const {
  const ModelInstance* m = best_count_ > 0 ? best_[0] : nullptr;
  if (!m || !LastToken(m) || !m->predecessor)
    return 0;
  SearchResult* r = MakeResult(m, 2);
  if (!r)
    return 0;
  // Any segment that is not silence sets the count back to 0, so only the last run remains:
  // silence of 20 frames, a word, then silences of 5 and 7 give 12.
  int frames = 0;
  for (int i = 0; i < r->segment_count; ++i) {
    const PathSegment& s = r->segments[i];
    if (s.text[0] && IsSilenceText(s.text))
      frames += s.last_frame - s.first_frame + 1;
    else
      frames = 0;
  }
  FreeSearchResult(r);
  return frames;
}

// Moves *position forward in whole steps through the silences of the best path and returns whether
// it moved. A step of 0 or less is refused, since the inner loop would not end.
bool SearchState::AdvanceWordBoundary(int step, int* position) const {
  const ModelInstance* m = best_count_ > 0 ? best_[0] : nullptr;
  if (!m || !LastToken(m) || !m->predecessor || step <= 0 || !position)
    return false;
  SearchResult* r = MakeResult(m, 2);
  if (!r)
    return false;
  bool moved = false;
  for (int i = 0; i < r->segment_count; ++i) {
    const PathSegment& s = r->segments[i];
    if (!(s.text[0] && IsSilenceText(s.text)) || s.last_frame < *position)
      continue;
    // For silence in frames 10 to 39, position 0 and step 10, the cursor goes 10, 20, 30, 40 and
    // stops one past the silence. A remainder shorter than a step is left over.
    int cursor = std::max<int>(s.first_frame, *position);
    while (s.last_frame - cursor + 1 >= step) {
      cursor += step;
      *position = cursor;
      moved = true;
    }
  }
  FreeSearchResult(r);
  return moved;
}

}  // namespace mirabel
