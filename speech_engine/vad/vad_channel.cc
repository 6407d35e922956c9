/*
 * Cuts 16 kHz input into overlapping frames of an 8 kHz copy, judges them as speech or not and
 * moves the utterance state forward. Detect divides a call into pieces, DetectPiece halves the
 * rate and feeds Assemble, and Assemble hands full frames to AnalyseFrame, which updates levels
 * and band lists before Decide and RunStateMachine. Reset must run before the first Detect,
 * because frames are assembled only in the waiting and in-speech states. Once the result code is
 * non-zero, further samples change nothing until Reset.
 */
#include "vad/vad_channel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/mem_pool.h"
#include "vad/basic_op.h"

namespace mirabel {

// A band-list record (kind 10 of the typed pools).
struct VADChannel::BandNode {
  // Nodes stand in ascending order of value behind a head that holds no sample; lifetime counts
  // the later insertions a node still survives.
  int16_t value;
  int16_t lifetime;
  int32_t unused;
  BandNode* next;
  BandNode* prev;
};

namespace {

constexpr int kBandKind = 10;
constexpr int kFrameLength = 200;
constexpr int kFrameShift = 128;
constexpr int kStartLevels = 11;
constexpr int16_t kPermanentLifetime = 0x7fff;

}  // namespace

VADChannel::VADChannel() {
  static_assert(sizeof(BandNode) <= 24, "band node fits kind 10");
  // Set 0 averages the two lowest values of a sorted band list; set 1 picks the sixth of eleven,
  // the median.
  weights_[0][0] = 0.5;
  weights_[0][1] = 0.5;
  weights_[1][5] = 1.0;
  level_history_ = CountedNew<int16_t>(kVadHistory);
  for (int b = 0; b < kVadBands; ++b) {
    auto* head = static_cast<BandNode*>(GlobalPool().Allocate(kBandKind));
    if (head) {
      head->value = -32768;
      head->lifetime = kPermanentLifetime;
    }
    bands_[b] = head;
  }
}

VADChannel::~VADChannel() {
  ClearBandLists();
  for (BandNode*& head : bands_) {
    GlobalPool().Release(kBandKind, head);
    head = nullptr;
  }
  CountedFree(level_history_);
}

void VADChannel::ClearBandLists() {
  for (BandNode* head : bands_) {
    if (!head)
      continue;
    BandNode* n = head->next;
    while (n) {
      BandNode* next = n->next;
      GlobalPool().Release(kBandKind, n);
      n = next;
    }
    head->next = nullptr;
  }
}

void VADChannel::Reset() {
  ClearBandLists();
  smoothed_ = -1;
  peak_ = -1;
  std::memset(start_levels_, 0, sizeof start_levels_);
  fill_ = 0;
  if (level_history_)
    std::memset(level_history_, 0, sizeof(int16_t) * kVadHistory);
  history_full_ = false;
  state_ = kWaiting;
  frame_index_ = 0;
  distance_ = -1;
  start_frame_ = -1;
  end_frame_ = -1;
  first_processed_ = -1;
  published_start_ = -1;
  published_end_ = -1;
  candidate_start_ = 0;
  std::memset(noise_, 0, sizeof noise_);
  // Speech onset lowers threshold_, so each utterance starts again from the configured value. A
  // change through SetParam also waits for this copy.
  threshold_ = threshold_reset_;
  speech_run_ = silence_run_ = hangover_ = 0;
  speech_flag_ = 0;
  loud_start_ = false;
  loud_start_counter_ = 0;
  gate_passed_ = false;
  low_energy_run_ = 0;
  result_code_ = 0;
}

void VADChannel::SetDurations(float max_speech, float max_span, float end_silence) {
  longest_duration_ = static_cast<int>(max_speech * 8000.0f / 128.0f);
  longest_span_ = static_cast<int>(max_span * 8000.0f / 128.0f);
  end_silence_ = static_cast<int>(end_silence * 8000.0f / 128.0f);
}

void VADChannel::SetParam(int id, float value) {
  // A shift of 128 samples at 8 kHz gives 62.5 frames a second, so 2 seconds become 125 frames.
  // Ids 0 to 3 use the raw value instead.
  const int frames = static_cast<int>(value * 8000.0f / 128.0f);
  switch (id) {
    case 0:
      start_backoff_ = static_cast<int>(value);
      break;
    case 1:
      end_extension_ = static_cast<int>(value);
      break;
    case 2:
      threshold_reset_ = static_cast<int>(value);
      break;
    case 3:
      energy_gate_ = static_cast<int>(value);
      break;
    case 4:
      end_silence_ = frames;
      break;
    case 5:
      longest_duration_ = frames;
      longest_span_ = frames;
      break;
    case 6:
      longest_wait_ = frames;
      break;
    default:
      break;
  }
}

int VADChannel::Detect(const int16_t* samples, int count, bool last) {
  if (count <= 0 || !samples)
    return -1;
  // Long calls go through in pieces the frame buffer was sized for; a piece
  // that produces a result ends the call.
  while (count > kVadMaxCallSamples && result_code_ == 0) {
    DetectPiece(samples, kVadMaxCallSamples, false);
    samples += kVadMaxCallSamples;
    count -= kVadMaxCallSamples;
  }
  // After an early result, count may still exceed what kept can hold, but DetectPiece then returns
  // before touching the samples.
  return DetectPiece(samples, count, last);
}

int VADChannel::DetectPiece(const int16_t* samples, int count, bool last) {
  if (result_code_ != 0)
    return result_code_;
  const int before_start = published_start_;
  const int before_end = published_end_;
  int16_t kept[kVadMaxCallSamples / 2];
  int n = 0;
  for (int i = 0; i < count; i += 2)
    kept[n++] = samples[i];
  if (state_ == kWaiting || state_ == kInSpeech)
    Assemble(kept, n);
  published_peak_ = peak_;

  // core starts as the state and may be replaced by an ending: 3 when the last samples arrive in
  // speech, 5 for too long a span, 7 for the longest duration or a full history.
  int core = state_;
  if (last && state_ == kInSpeech) {
    end_frame_ = frame_index_;
    core = 3;
  } else if (state_ == kTooLong) {
    end_frame_ = frame_index_;
    core = 5;
  } else if (state_ == kInSpeech && (frame_index_ >= longest_duration_ || history_full_)) {
    end_frame_ = frame_index_;
    core = 7;
  }
  // Frame 100 begins at sample 12800 of the 8 kHz copy; 80 samples are 10 ms, so it is published
  // as 160.
  int start = start_frame_ < 0 ? -1 : start_frame_ * kFrameShift;
  int end = end_frame_ < 0 ? -1 : end_frame_ * kFrameShift;
  if (start > 0)
    start /= 80;
  if (end > 0)
    end /= 80;
  published_start_ = start;
  published_end_ = end;
  if (last || end > 0)
    result_code_ = 1;
  if ((before_start < 0 && start >= 0) || (before_end < 0 && end >= 0))
    LogInfoF("vad-st:%d,vad-ed:%d", start, end);
  // These endings come last because they replace the plain code 1 that may have been set above.
  if (core == kNoSpeech) {
    published_start_ = published_end_ = -2;
    result_code_ = -4;
  } else if (core == 5) {
    result_code_ = 2;
  } else if (core == 7) {
    result_code_ = 3;
  }
  return result_code_;
}

void VADChannel::Assemble(const int16_t* samples, int count) {
  for (int i = 0; i < count;) {
    const int take = std::min(count - i, kFrameLength - fill_);
    std::memcpy(frame_buffer_ + fill_, samples + i, sizeof(int16_t) * take);
    fill_ += take;
    i += take;
    if (fill_ < kFrameLength)
      break;
    // The level history ends the utterance like the longest duration would.
    if (frame_index_ >= kVadHistory) {
      if (state_ == kWaiting)
        state_ = kNoSpeech;
      else
        history_full_ = true;
      return;
    }
    AnalyseFrame();
    ++frame_index_;
    if ((state_ != kWaiting && state_ != kInSpeech) || history_full_)
      return;
    std::memmove(frame_buffer_, frame_buffer_ + kFrameShift,
                 sizeof(int16_t) * (kFrameLength - kFrameShift));
    fill_ = kFrameLength - kFrameShift;
  }
}

// Walks the sorted list once, inserting the value and ageing the older nodes. A node starts with
// lifetime 10, survives ten later calls and is released in the eleventh, so the list holds the
// latest 11 values. When the pool gives no node, the walk only ages the list.
void VADChannel::InsertBandValue(int band, int16_t value) {
  BandNode* head = bands_[band];
  if (!head)
    return;
  auto* fresh = static_cast<BandNode*>(GlobalPool().Allocate(kBandKind));
  bool inserted = fresh == nullptr;
  if (fresh) {
    fresh->value = value;
    fresh->lifetime = 10;
  }
  BandNode* prev = head;
  BandNode* node = head->next;
  while (node || !inserted) {
    if (!inserted && (!node || node->value > value)) {
      fresh->prev = prev;
      fresh->next = node;
      prev->next = fresh;
      if (node)
        node->prev = fresh;
      prev = fresh;
      inserted = true;
      continue;
    }
    BandNode* next = node->next;
    if (node->lifetime == 0) {
      prev->next = next;
      if (next)
        next->prev = prev;
      GlobalPool().Release(kBandKind, node);
    } else {
      --node->lifetime;
      prev = node;
    }
    node = next;
  }
}

int16_t VADChannel::BandLevel(int band, int weight_set) const {
  int16_t sum = 0;
  int position = 0;
  for (const BandNode* n = bands_[band] ? bands_[band]->next : nullptr; n && position < 11;
       n = n->next, ++position) {
    sum = static_cast<int16_t>(static_cast<int>(n->value * weights_[weight_set][position] + sum));
  }
  return sum;
}

void VADChannel::InitNoise() {
  int weight_set;
  // A level above 3000 in the first two analysed frames is taken as input that begins in speech;
  // noise_ then holds the speech level until Decide sees a long enough quiet.
  if (std::max(start_levels_[0], start_levels_[1]) > 3000) {
    loud_start_ = true;
    weight_set = 1;
  } else {
    int sorted[kStartLevels];
    std::memcpy(sorted, start_levels_, sizeof sorted);
    std::sort(sorted, sorted + kStartLevels);
    const int lo = sorted[0];
    // The largest level is left out, so one outlier does not sway the ratio. With lo 40 and hi 700
    // the ratio is 760 / 100 = 7, and the two lowest values of each band are averaged; steadier
    // input takes the median.
    const int hi = sorted[kStartLevels - 2];
    const int ratio = (lo < 100 ? hi + 100 - lo : hi) / (lo < 100 ? 100 : lo);
    weight_set = ratio > 5 ? 0 : 1;
  }
  for (int b = 0; b < kVadBands; ++b)
    noise_[b] = BandLevel(b, weight_set);
}

void VADChannel::Decide(const int16_t band[kVadBands]) {
  using namespace fixed;  // NOLINT
  auto adapt = [&] {
    // About 0.96 of the old noise plus 0.04 of the new level: 2000 and 3000 give 1919 + 119 =
    // 2038.
    for (int b = 0; b < kVadBands; ++b)
      noise_[b] = add(mult(noise_[b], 31457), mult(band[b], 1310));
  };
  int sum = 0;
  for (int b = 0; b < kVadBands; ++b) {
    // After a loud start the reference is speech, so falls below it count instead of rises above
    // it.
    const int16_t diff = loud_start_ ? sub(noise_[b], band[b]) : sub(band[b], noise_[b]);
    sum += std::max<int>(0, diff);
  }
  // Seven bands are summed but divided by 8, so a threshold of 200 needs a total of 1600, about
  // 229 a band.
  distance_ = sum >> 3;
  if (!loud_start_) {
    if (distance_ >= threshold_) {
      speech_flag_ = 1;
    } else {
      speech_flag_ = 0;
      // In this mode only frames judged as non-speech move the noise, so speech does not raise it.
      adapt();
    }
    return;
  }
  if (distance_ > threshold_) {
    speech_flag_ = 0;
    if (++loud_start_counter_ >= end_silence_) {
      std::memcpy(noise_, band, sizeof noise_);
      loud_start_ = false;
    }
  } else {
    loud_start_counter_ = 0;
    adapt();
    speech_flag_ = 1;
  }
}

void VADChannel::RunStateMachine() {
  const int state = state_;
  const int index = frame_index_;
  // With the defaults, a span over 380 frames is checked: it may run on to 470 while more than 4
  // of the last 30 levels exceed 1600, otherwise it is cut as too long.
  if (state == kInSpeech && longest_span_ > 0 && index - start_frame_ > longest_span_ + 30) {
    const int span = index - start_frame_;
    int loud = 0;
    for (int i = index; i > index - 30 && i >= 0; --i)
      loud += level_history_ && level_history_[i] > 1600;
    if (!(span <= longest_span_ + grace_span_ && loud > 4)) {
      state_ = kTooLong;
      return;
    }
  }
  if (speech_flag_ == 0) {
    if (state == kWaiting && hangover_ > 0)
      --hangover_;
    silence_run_ = state == kInSpeech ? silence_run_ + 1 : 0;
  } else {
    silence_run_ = 0;
    if (speech_run_ == 0) {
      // hangover_ is the silence a candidate can bridge: three speech frames bring it to 11, and
      // eleven silent ones use it up. The start goes back 5 frames because the median of 11 values
      // follows a jump only at its sixth frame.
      hangover_ = 8;
      candidate_start_ = index - 5;
    }
    if (state == kWaiting && hangover_ > 0) {
      ++speech_run_;
    } else {
      speech_run_ = 0;
      hangover_ = 0;
    }
    if (state == kWaiting && hangover_ < end_silence_)
      ++hangover_;
  }
  if (loud_start_ && state == kWaiting) {
    state_ = kInSpeech;
    start_frame_ = 0;
  }
  // The tenth speech frame of a run confirms the start. With the defaults, candidate 35 gives
  // start frame 29, and the threshold drops from 200 to 176 so that weaker speech still counts.
  if (state_ == kWaiting && speech_run_ > min_speech_run_ && speech_flag_ == 1) {
    state_ = kInSpeech;
    threshold_ = static_cast<int>(threshold_ * 0.88);
    start_frame_ = std::max(0, candidate_start_ - start_backoff_);
  }
  if (state_ == kInSpeech && (silence_run_ > end_silence_ || low_energy_run_ > end_silence_)) {
    state_ = kEndFound;
    // With the defaults, a run of 51 silent frames ending at index 200 began at 150; the median's
    // lag puts the real change at 145, and the extension moves the end to 152.
    end_frame_ = std::min(index, end_extension_ + (index - end_silence_ - 5));
    end_frame_ = std::max(end_frame_, start_frame_);
  }
}

void VADChannel::AnalyseFrame() {
  const int index = frame_index_;
  if (state_ == kWaiting && longest_wait_ > 0 && index > longest_wait_) {
    state_ = kNoSpeech;
    return;
  }
  if (index < first_analysed_index_) {
    state_ = kWaiting;
    return;
  }
  int sum = 0;
  for (int i = 0; i < kFrameLength; ++i)
    sum += std::abs(static_cast<int>(frame_buffer_[i]));
  const int d = sum / kFrameLength;
  smoothed_ = smoothed_ < 0 ? d : static_cast<int>(0.2 * smoothed_ + 0.8 * d);
  peak_ = std::max(peak_, smoothed_);
  if (first_processed_ < 0)
    first_processed_ = index;
  const int analysed = index - first_processed_ + 1;
  if (analysed <= kStartLevels)
    start_levels_[analysed - 1] = d;
  if (level_history_)
    level_history_[index] = static_cast<int16_t>(std::min(smoothed_, 32767));

  int16_t energies[kVadBands];
  VadBandEnergies(frame_buffer_, energies);
  // This comes before the early returns below, so the lists age once per analysed frame and hold
  // 11 values when InitNoise reads them.
  for (int b = 0; b < kVadBands; ++b)
    InsertBandValue(b, energies[b]);

  if (analysed < kStartLevels) {
    state_ = kWaiting;
    return;
  }
  if (analysed == kStartLevels) {
    InitNoise();
    state_ = kWaiting;
    return;
  }
  const bool below_gate = energy_gate_ > 0 && smoothed_ < energy_gate_;
  // Until one frame reaches the gate, quiet frames skip the decision; afterwards low_energy_run_
  // counts them during speech and can end it.
  if (state_ == kWaiting && !gate_passed_ && below_gate)
    return;
  gate_passed_ = true;
  low_energy_run_ = (state_ == kInSpeech && below_gate) ? low_energy_run_ + 1 : 0;
  int16_t levels[kVadBands];
  for (int b = 0; b < kVadBands; ++b)
    levels[b] = BandLevel(b, 1);
  Decide(levels);
  RunStateMachine();
}

}  // namespace mirabel
