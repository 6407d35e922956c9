/*
 * Decodes an utterance in chunks of at most 32 frames, with one search or with several over the
 * same frames. After SetUp and Reset, Feed passes samples to the audio part and hands its speech
 * limits on to each search; DecodeStep settles finished and speechless utterances first, then runs
 * the chunks that are ready. Progress and the finished flag live in the audio part, so a later
 * step resumes where the last one stopped.
 */
#include "decoder/decoder.h"

#include <new>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/text_utils.h"
#include "decoder/vad_values.h"

namespace mirabel {
namespace {

constexpr int kChunkFrames = 32;
constexpr int kContextFrames = 9;
constexpr int kLastDecodeFrame = 8999;
constexpr int kNoSpeechInTime = -2;

// The steps every decoder form takes before its chunk loop. Returns true
// with *result set when the step ends there.
bool BeforeChunks(AudioPart& audio, const VadValues* vad, int finished_answer, int* result) {
  if (vad && vad->start() == kNoSpeechInTime && vad->end() == kNoSpeechInTime) {
    LogInfo("too long silence, finish rec");
    audio.set_finished(true);
    *result = 0;
    return true;
  }
  // Tested after the silence case, so a silence timeout answers 0 even on a repeated call, while
  // other finished utterances get the caller's own code.
  if (audio.finished()) {
    *result = finished_answer;
    return true;
  }
  if (vad && vad->start() < 0) {
    if (!audio.last()) {
      *result = -1;
      return true;
    }
    LogInfo("can't find speech start point, finish rec");
    audio.set_finished(true);
    *result = 0;
    return true;
  }
  return false;
}

// The next chunk [*g, *h) of absolute frames; false when nothing is ready.
// Chunks before the speech start are skipped.
bool NextChunk(AudioPart& audio, const VadValues* vad, int* g, int* h) {
  for (;;) {
    // Until the last feed, 9 frames stay held back. With 50 fed from frame 0, 41 are open: [0, 32)
    // is ready, then nothing, as 41 is below 64. The last feed opens all 50 and allows the short
    // chunk [32, 50).
    int c = audio.frames_fed() - (audio.last() ? 0 : kContextFrames);
    if (c < 0)
      c = 0;
    *g = audio.start_frame() + audio.frames_decoded();
    if (c >= audio.frames_decoded() + kChunkFrames)
      *h = *g + kChunkFrames;
    else if (audio.last())
      *h = audio.start_frame() + c;
    else
      *h = *g;
    if (*g >= *h)
      return false;
    const int start = vad ? vad->start() : 0;
    if (start >= *h) {
      audio.set_frames_decoded(*h - audio.start_frame());
      continue;
    }
    // A chunk that straddles the start is cut and measured again: with start 40, [0, 32) is
    // skipped whole, then decoding moves from 32 to 40.
    if (*g < start) {
      audio.set_frames_decoded(start - audio.start_frame());
      continue;
    }
    return true;
  }
}

// The held-back frames keep h below the fed total until the last feed. The limit works on absolute
// frames: h is exclusive, so a chunk ending at 9000 contains frame 8999 and is final.
bool FinalChunk(AudioPart& audio, int h) {
  return h == audio.start_frame() + audio.frames_fed() || h > kLastDecodeFrame;
}

void LogChunk(bool final, int g, int h) {
  LogInfoF(final ? "rec...final, %d %d" : "rec..., %d %d", g, h);
}

}  // namespace

bool Decoder::SetUp(const VadValues* vad, HMMMap* map, NET* net, int max_active,
                    int bucket_span) {
  Release();
  vad_ = vad;
  if (!audio_.SetUp(vad, map) || !search_.Init(net, max_active, bucket_span))
    return false;
  set_up_ = true;
  return true;
}

bool Decoder::Reset() {
  if (!set_up_)
    return false;
  const bool ok = audio_.Reset() && search_.Reset();
  audio_.set_finished(false);
  ready_ = true;
  text_[0] = 0;
  first_text_ = nullptr;
  return ok;
}

int Decoder::Feed(const int16_t* samples, int count, bool last) {
  const int r = audio_.Feed(samples, count, last);
  search_.SetSpeech(audio_.speech_start(), audio_.speech_end());
  return r;
}

int Decoder::DecodeStep() {
  int result = 0;
  if (BeforeChunks(audio_, vad_, -1, &result))
    return result;
  ready_ = false;
  int g = 0, h = 0;
  while (NextChunk(audio_, vad_, &g, &h)) {
    const bool final = FinalChunk(audio_, h);
    LogChunk(final, g, h);
    SearchResult** results = search_.DecodeFrames(&audio_, g, h - g, final);
    audio_.set_frames_decoded(h - audio_.start_frame());
    if (search_.stale())
      return -1;
    // A count of 0 also ends the utterance, with empty text. first_text_ borrows the result's
    // string, while text_ holds a copy.
    if (results && search_.result_count() >= 0) {
      audio_.set_finished(true);
      ready_ = true;
      first_text_ = search_.result_count() > 0 ? results[0]->text : nullptr;
      CopyText(text_, sizeof text_, first_text_ ? first_text_ : "");
      return search_.result_count();
    }
  }
  ready_ = true;
  return -1;
}

void Decoder::Release() {
  search_.Release();
  audio_.Release();
  set_up_ = false;
  vad_ = nullptr;
  text_[0] = 0;
  first_text_ = nullptr;
}

bool MultiSearchDecoder::SetUp(const VadValues* vad, HMMMap* map, int n) {
  Release();
  vad_ = vad;
  if (n <= 0 || !audio_.SetUp(vad, map))
    return false;
  // The memory is raw, so each search is constructed in place, and Release must destroy them one
  // by one before freeing the block.
  void* memory = CountedAlloc(static_cast<size_t>(n), sizeof(SearchState));
  if (!memory)
    return false;
  searches_ = static_cast<SearchState*>(memory);
  for (int i = 0; i < n; ++i)
    new (&searches_[i]) SearchState();
  count_ = n;
  return true;
}

bool MultiSearchDecoder::Reset() {
  bool ok = audio_.Reset();
  // Reset stands before ok so that one failure does not keep the later searches from being reset.
  for (int i = 0; i < count_; ++i)
    ok = searches_[i].Reset() && ok;
  audio_.set_finished(false);
  return ok;
}

int MultiSearchDecoder::Feed(const int16_t* samples, int count, bool last) {
  const int r = audio_.Feed(samples, count, last);
  for (int i = 0; i < count_; ++i)
    searches_[i].SetSpeech(audio_.speech_start(), audio_.speech_end());
  return r;
}

int MultiSearchDecoder::DecodeStep() {
  int result = 0;
  if (BeforeChunks(audio_, vad_, -2, &result))
    return result;
  int g = 0, h = 0;
  while (NextChunk(audio_, vad_, &g, &h)) {
    const bool final = FinalChunk(audio_, h);
    LogChunk(final, g, h);
    // A single search without a result keeps the utterance open; those with one still receive the
    // chunk.
    bool all = true;
    for (int i = 0; i < count_; ++i) {
      searches_[i].DecodeFrames(&audio_, g, h - g, final);
      all = all && searches_[i].result_count() >= 0;
    }
    audio_.set_finished(all);
    audio_.set_frames_decoded(h - audio_.start_frame());
  }
  return audio_.finished() ? 0 : -3;
}

void MultiSearchDecoder::Release() {
  for (int i = 0; i < count_; ++i)
    searches_[i].~SearchState();
  CountedFree(searches_);
  searches_ = nullptr;
  count_ = 0;
  audio_.Release();
  vad_ = nullptr;
}

}  // namespace mirabel
