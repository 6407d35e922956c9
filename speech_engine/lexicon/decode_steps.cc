/*
 * Cuts a call's samples into slices and passes each to the VAD, then to the decoder, until either
 * settles the call or the samples run out. It also prints trace text.
 */
#include "lexicon/decode_steps.h"

#include <algorithm>
#include <cstdio>

#include "vad/vad_channel.h"

namespace mirabel {

namespace {

constexpr int kSliceSamples = 8000;

}  // namespace

int FeedInSlices(MultiSearchDecoder& decoder,
                 VADChannel* vad,
                 const int16_t* samples,
                 int count,
                 bool last,
                 int* vad_status,
                 const std::atomic<bool>* stop) {
  for (int at = 0; samples && count > 0 && at < count;) {
    // A slice is half a second of audio: whoever waits for a stopped decode
    // waits for one slice at most.
    if (stop && stop->load(std::memory_order_relaxed))
      return kFeedStopped;
    const int n = std::min(kSliceSamples, count - at);
    // With 20000 samples in a last call the slices are 8000, 8000 and 4000, and only the third is
    // flagged; with exactly 16000 the second is.
    const bool slice_last = last && count - at <= kSliceSamples;
    if (vad) {
      *vad_status = vad->Detect(samples + at, n, slice_last);
      if (*vad_status == -4 || (slice_last && vad->start() < 0))
        return -4;
    }
    int r = decoder.Feed(samples + at, n, slice_last);
    if (r == 0)
      r = decoder.DecodeStep();
    // Samples behind the slice that finished the decoder are not fed.
    if (r >= 0)
      return 0;
    at += n;
  }
  return -3;
}

void Say(const std::string& text) {
  if (text.empty())
    return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace mirabel
