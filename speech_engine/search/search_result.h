// What a search hands back for one path: its text with a confidence and the
// segments of its phone models, with the confidence computation that
// recognition, assessment and keyword spotting share.
#ifndef SPEECH_ENGINE_SEARCH_SEARCH_RESULT_H_
#define SPEECH_ENGINE_SEARCH_SEARCH_RESULT_H_

#include <cstdint>

namespace mirabel {

constexpr int kSegmentTextSize = 256;   // up to 255 characters
constexpr int kResultTextSize = 42944;  // terminator included

// One model instance of a path, i.e. one phone.
struct PathSegment {
  char text[kSegmentTextSize];  // empty unless it ends a word
  int16_t first_frame;
  int16_t last_frame;
  int32_t score;
  int32_t entry_offset;
  uint8_t centre;
  float confidence;
  uint8_t core;
  uint8_t garbage;
};

struct SearchResult {
  char text[kResultTextSize];
  float score;  // the confidence, 1.0 until computed
  int32_t score_sum;
  int32_t offset_sum;
  PathSegment* segments;  // in path order
  int32_t segment_count;
  int32_t segment_capacity;
};

// A result with the text "1.00 " and score 1.0, from the counted allocator.
SearchResult* NewSearchResult();
void FreeSearchResult(SearchResult* result);
// A zeroed segment appended to the result, or null without memory.
PathSegment* AppendSegment(SearchResult* result);

// True for the silence words: "sil" and texts beginning "sil:".
bool IsSilenceText(const char* text);

// The confidence of the result from its segments (the first, the path start,
// is skipped): each segment gets its own, and the weighted average over the
// word groups becomes the result's score and replaces the leading "1.00" of
// its text. Segments of 0 frames are left out of every average. Returns the
// result's score (1.0 when it has no word group).
float ScoreToConfidence(SearchResult* result, float low, float high, float floor, float ceiling);

// The n-best list from the results of the final instances, in the order they
// were taken: of results with equal whole texts only the one with the higher
// path score (the sum of its segment scores) stays, the later one on equal
// scores; the rest are freed. The kept ones are sorted by path score, highest
// first, at the front of results; returns their count.
int KeepBestResults(SearchResult** results, int count);

// Frames of the result's segments, silence words left out.
int NonSilenceFrames(const SearchResult& result);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_SEARCH_RESULT_H_
