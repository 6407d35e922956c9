/*
 * Stores the segments of one path in a growing array, turns their scores into confidences and
 * reduces a set of results to distinct ones in score order. ScoreToConfidence expects each segment
 * to hold its own score and frames, not running totals. KeepBestResults compares whole texts, the
 * leading confidence included, so the confidences have to be written first.
 */
#include "search/search_result.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/counted_alloc.h"

namespace mirabel {
namespace {

constexpr int kFirstSegments = 16;

float Clip(float v, float floor, float ceiling) {
  return std::max(floor, std::min(ceiling, v));
}

// Both ends count: 3 to 5 is 3 frames, and a last frame just before the first gives 0.
int Frames(const PathSegment& s) {
  return s.last_frame - s.first_frame + 1;
}

}  // namespace

SearchResult* NewSearchResult() {
  SearchResult* r = CountedNew<SearchResult>(1);
  if (!r)
    return nullptr;
  std::snprintf(r->text, sizeof r->text, "1.00 ");
  r->score = 1.0f;
  return r;
}

void FreeSearchResult(SearchResult* result) {
  if (!result)
    return;
  CountedFree(result->segments);
  CountedFree(result);
}

// The returned pointer holds only until the next append, which may move the array; keep an index
// instead. Capacity goes 0, 16, 32 and so on, and a failed growth leaves the result as it was.
PathSegment* AppendSegment(SearchResult* result) {
  if (result->segment_count == result->segment_capacity) {
    const int capacity = result->segment_capacity ? 2 * result->segment_capacity : kFirstSegments;
    PathSegment* grown = CountedNew<PathSegment>(static_cast<size_t>(capacity));
    if (!grown)
      return nullptr;
    if (result->segment_count)
      std::memcpy(grown, result->segments, sizeof(PathSegment) * result->segment_count);
    CountedFree(result->segments);
    result->segments = grown;
    result->segment_capacity = capacity;
  }
  PathSegment* s = &result->segments[result->segment_count++];
  std::memset(s, 0, sizeof *s);
  s->confidence = 1.0f;
  return s;
}

bool IsSilenceText(const char* text) {
  return std::strcmp(text, "sil") == 0 || std::strncmp(text, "sil:", 4) == 0;
}

float ScoreToConfidence(SearchResult* result, float low, float high, float floor, float ceiling) {
  // A straight line from average frame score to confidence, lowered by 0.02, so high must differ
  // from low. For -850, -600, 0.22 and 0.98, e is 0.00304 and f is 2.784, and an average of -700
  // gives 0.656.
  const float e = (ceiling - floor) / (high - low);
  const float f = ceiling - e * high - 0.02f;
  float sum_frames = 0.0f, sum_weights = 0.0f;
  int sum_scores = 0, sum_averages = 0;
  int pending_score = 0, pending_offset = 0, pending_frames = 0;
  bool groups = false;
  for (int i = 1; i < result->segment_count; ++i) {
    PathSegment& s = result->segments[i];
    const int frames = Frames(s);
    // A segment of no frames (or a damaged one) has no average of its own.
    if (frames > 0)
      s.confidence =
          Clip(static_cast<float>((s.score - s.entry_offset) / frames) * e + f, floor, ceiling);
    // Scores and frames gather here until a segment carries a word, which closes the group.
    // Silence does not close one, so its sums count with the next word.
    pending_score += s.score;
    pending_offset += s.entry_offset;
    pending_frames += frames;
    if (!s.text[0] || IsSilenceText(s.text))
      continue;
    const float w = s.core ? 1.5f : 1.0f;
    if (pending_frames > 0) {
      const int net = pending_score - pending_offset;
      sum_frames += static_cast<float>(pending_frames) * w;
      sum_scores = static_cast<int>(static_cast<float>(sum_scores) + static_cast<float>(net) * w);
      sum_weights += w;
      sum_averages = static_cast<int>(static_cast<float>(sum_averages) +
                                      static_cast<float>(net / pending_frames) * w);
      groups = true;
    }
    pending_score = pending_offset = pending_frames = 0;
  }
  if (!groups || sum_frames <= 0.0f)
    return result->score;
  // Two averages are mixed half and half, one over words and one over frames. With weight 1, a
  // word of 10 frames at -600 and one of 30 at -800 give -700 and -750, hence -725.
  const int average = static_cast<int>(static_cast<float>(sum_averages) / sum_weights);
  const int per_frame = static_cast<int>(static_cast<float>(sum_scores) / sum_frames);
  const int mixed =
      static_cast<int>(static_cast<float>(average) * 0.5f + static_cast<float>(per_frame) * 0.5f);
  result->score = Clip(static_cast<float>(mixed) * e + f, floor, ceiling);
  // Only the leading value is replaced; the rest of the text stays.
  const char* rest = std::strchr(result->text, ' ');
  rest = rest ? rest + 1 : result->text + std::strlen(result->text);
  while (*rest == ' ')
    ++rest;
  char prefix[32];
  const size_t n =
      static_cast<size_t>(std::snprintf(prefix, sizeof prefix, "%.2f ", result->score));
  // The length is cut so that prefix, rest and terminator fit. The rest has to move before the
  // prefix is written, since a longer prefix would overwrite its start.
  const size_t length = std::min(std::strlen(rest), sizeof result->text - 1 - n);
  std::memmove(result->text + n, rest, length);
  std::memcpy(result->text, prefix, n);
  result->text[n + length] = '\0';
  return result->score;
}

// Compacts in place: kept never passes i, so no unread entry is overwritten. A later duplicate
// that wins takes over the earlier one's position.
int KeepBestResults(SearchResult** results, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    SearchResult* r = results[i];
    if (!r)
      continue;
    int same = -1;
    for (int k = 0; k < kept && same < 0; ++k) {
      if (std::strcmp(results[k]->text, r->text) == 0)
        same = k;
    }
    if (same < 0) {
      results[kept++] = r;
    } else if (r->score_sum >= results[same]->score_sum) {
      FreeSearchResult(results[same]);
      results[same] = r;
    } else {
      FreeSearchResult(r);
    }
  }
  // Clears the tail, whose pointers were freed or now also stand further forward.
  for (int i = kept; i < count; ++i)
    results[i] = nullptr;
  std::stable_sort(results, results + kept, [](const SearchResult* a, const SearchResult* b) {
    return a->score_sum > b->score_sum;
  });
  return kept;
}

int NonSilenceFrames(const SearchResult& result) {
  int frames = 0;
  // Every segment of a silence word carries the word's text.
  for (int i = 0; i < result.segment_count; ++i) {
    const PathSegment& s = result.segments[i];
    if (!IsSilenceText(s.text))
      frames += std::max(0, Frames(s));
  }
  return frames;
}

}  // namespace mirabel
