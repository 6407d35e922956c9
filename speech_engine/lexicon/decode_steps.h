// The steps that assessment and keyword-spotting decoders take alike: feeding
// a call's samples to the VAD channel and the decoder, taking a search's best
// path, and printing the decode trace.
#ifndef SPEECH_ENGINE_LEXICON_DECODE_STEPS_H_
#define SPEECH_ENGINE_LEXICON_DECODE_STEPS_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "decoder/decoder.h"
#include "search/search_result.h"
#include "search/search_state.h"

namespace mirabel {

class VADChannel;

// What FeedInSlices answers when |stop| was set before a slice.
constexpr int kFeedStopped = -200;

// Feeds |samples| in slices of at most 8000 to |vad| (unless null) and to the
// decoder, running a decode step after each. Returns 0 once the decoder
// finished, -4 when the VAD found no speech (it said so, or the last slice
// passed without speech starting), kFeedStopped when |stop| (unless null) was
// set before a slice, else -3. *vad_status gets the VAD's last answer.
int FeedInSlices(MultiSearchDecoder& decoder,
                 VADChannel* vad,
                 const int16_t* samples,
                 int count,
                 bool last,
                 int* vad_status,
                 const std::atomic<bool>* stop = nullptr);

// The best path of a search: its first n-best result once it finished, else
// the current best path, which the holder frees.
class BestPath {
 public:
  explicit BestPath(SearchState& search) {
    if (search.result_count() > 0 && search.results()) {
      path_ = search.results()[0];
    } else {
      owned_ = search.CurrentBestPath();
      path_ = owned_;
    }
  }
  ~BestPath() { FreeSearchResult(owned_); }
  BestPath(const BestPath&) = delete;
  BestPath& operator=(const BestPath&) = delete;
  SearchResult* get() const { return path_; }

 private:
  SearchResult* path_ = nullptr;
  SearchResult* owned_ = nullptr;
};

// Prints decode trace text on standard output at once.
void Say(const std::string& text);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_DECODE_STEPS_H_
