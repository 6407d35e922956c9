// The player's sound path: decoding each segment's sound on the timeline of
// its pictures, the tempo change, and feeding the output ahead of the
// pictures.
#include "platform/player_lib/media_player.h"

#include <algorithm>
#include <cmath>

#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

// Slower than this the pictures play silent: the sound of a moment would
// last too long to hold (and to hear as speech).
constexpr double kMinSoundSpeed = 0.1;
// Sound fed ahead of the picture shown, in time heard: enough to ride over a
// slow decode or fetch, little enough that a pause or seek drops little.
constexpr double kAudioLeadMs = 400.0;
constexpr double kMinAudioLeadMs = 100.0;
// A longer hole is not filled (a broken time stamp must not allocate without
// bound); the pictures' lead over the sound is bounded anyway.
constexpr double kMaxSilenceMs = 1000.0;
// Pieces of sound this close count as following each other (time stamps
// come in whole milliseconds).
constexpr double kContinuousMs = 2.0;

}  // namespace

void MediaPlayer::FeedAudio(size_t index, double position_ms) {
  bool feed;
  uint64_t epoch;
  double speed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    feed = playing_ && speed_ >= kMinSoundSpeed &&
           LibraryState::Get().scripts().clock_scale == 1.0 && !audio_failed_;
    speed = speed_;
    epoch = audio_epoch_;
  }
  if (epoch != audio_epoch_seen_ || !feed) {
    // Paused, sought, reopened or sped up: the sound starts again from the
    // position.
    audio_epoch_seen_ = epoch;
    audio_segment_ = SIZE_MAX;
  }
  if (feed && audio_segment_ == SIZE_MAX)
    feed = StartSound(index, position_ms, speed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    feed_audio_ = feed && audio_ != nullptr && epoch == audio_epoch_;
  }
  if (!feed)
    return;
  if (!audio_) {
    auto output = std::make_unique<AudioOutput>();
    if (!output->Start()) {
      std::lock_guard<std::mutex> lock(mutex_);
      audio_failed_ = true;  // no sound server: pictures only
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    output->SetVolume(volume_);
    output->Flush(epoch);  // takes the sound of this epoch only
    audio_ = std::move(output);
    feed_audio_ = true;
  }
  // The lead is in time heard: at a low speed a little media lasts long, and
  // too much of it queued would be dropped by the output.
  const double lead_ms = std::max(kMinAudioLeadMs, kAudioLeadMs * speed);
  while (audio_fed_until_ms_ < position_ms + lead_ms) {
    if (!sound_waiting_) {
      int64_t first_ms = -1;
      double stream_ms = 0;
      if (!ReadSoundPiece(&first_ms, &stream_ms))
        return;
      sound_waiting_start_ms_ = PlaceSoundPiece(first_ms, stream_ms, &sound_waiting_goes_on_);
      sound_waiting_ = true;
    }
    // After a hole longer than is filled with silence, the piece waits for
    // its time: pushed now, it would be heard at once, early, and the sound's
    // clock would jump ahead of the pictures. Meanwhile the sound drains and
    // the pictures keep the wall clock.
    if (sound_waiting_start_ms_ > position_ms + lead_ms)
      return;
    sound_waiting_ = false;
    const double start = sound_waiting_start_ms_;
    const double length_ms =
        static_cast<double>(audio_samples_.size() / kAudioChannels) * 1000.0 / kAudioRate;
    if (!PushSound(start, epoch))
      return;
    audio_from_ms_ = sound_waiting_goes_on_ ? start + length_ms
                                            : std::max(audio_from_ms_, start + length_ms);
    audio_fed_until_ms_ = std::max(audio_fed_until_ms_, start + length_ms);
  }
}

void MediaPlayer::StartSoundAtPosition(std::unique_lock<std::mutex>* lock) {
  // Fed at the first step instead, the sound started a picture after the
  // pictures did.
  const double position_ms = position_ms_;
  lock->unlock();
  const size_t index = SegmentAt(position_ms);
  if (segments_.count(index))
    FeedAudio(index, position_ms);
  lock->lock();
}

bool MediaPlayer::StartSound(size_t index, double position_ms, double speed) {
  tempo_.Close();
  if (speed != 1.0 && tempo_.Open(speed) != TempoFilter::kOk) {
    LibraryState::Get().Diagnostic("no sound at speed " + FormatNumber(static_cast<float>(speed)));
    return false;  // the pictures keep their own pace
  }
  if (audio_decoder_.OpenAudioOnly(segments_[index]) != MediaDecoder::kOk)
    return false;  // a silent file: the pictures keep their own pace
  audio_segment_ = index;
  audio_stream_end_known_ = false;
  audio_rebase_ms_ = 0;
  sound_waiting_ = false;
  audio_from_ms_ = position_ms;
  audio_fed_until_ms_ = position_ms;
  tempo_started_ = false;
  tempo_out_samples_ = 0;
  return true;
}

bool MediaPlayer::ReadSoundPiece(int64_t* first_ms, double* stream_ms) {
  while (true) {
    const int result = audio_decoder_.NextAudio(&audio_samples_, first_ms, stream_ms);
    if (result != MediaDecoder::kEnd)
      return result == MediaDecoder::kOk && !audio_samples_.empty();
    const size_t next = audio_segment_ + 1;
    FetchResult ignored;
    if (next >= media_.segments.size() && !media_.ended)
      return false;  // a live playlist not grown yet: its sound goes on once it has
    // The next segment's sound goes on from this one's, with the decoder's
    // state.
    if (next >= media_.segments.size() || !EnsureSegment(next, &ignored) ||
        audio_decoder_.OpenAudioOnly(segments_[next], /*continue_sound=*/true) !=
            MediaDecoder::kOk) {
      audio_fed_until_ms_ = static_cast<double>(media_.duration_ms) + kAudioLeadMs;
      return false;
    }
    audio_segment_ = next;
  }
}

double MediaPlayer::PlaceSoundPiece(int64_t first_ms, double stream_ms, bool* goes_on) {
  // A segment's sound is on the timeline of its pictures: it may start
  // before the first of them (as in MPEG-TS and fragmented MP4 segments),
  // where the last segment's sound ended.
  const Segment& segment = media_.segments[audio_segment_];
  // Added as doubles: a hostile file may stamp its sound near the ends of
  // int64, where the integer sum would overflow.
  const double stamped = static_cast<double>(segment.start_ms) + static_cast<double>(first_ms);
  // Sound stamped outside its segment (give or take the longest hole filled),
  // or further back than that from the sound fed before it, has had its time
  // stamps jumped: a stream stamped anew, a discontinuity, at a segment's
  // start or inside it. Its clock is re-based: the first piece after a start
  // or seek goes to its segment's start, a later one on from the sound fed so
  // far, and the rest of the jumped run follows it. Sound back within its
  // segment needs none. (A jump ahead that stays inside the segment reads as
  // a hole in the sound, below.)
  const bool fed_before = audio_stream_end_known_;
  const auto fits = [&](double rebase_ms) {
    const double ms = stamped + rebase_ms;
    return ms >= static_cast<double>(segment.start_ms) - kMaxSilenceMs &&
           ms <= static_cast<double>(segment.start_ms) + static_cast<double>(segment.duration_ms) +
                     kMaxSilenceMs &&
           !(fed_before && ms < audio_from_ms_ - kMaxSilenceMs);
  };
  if (fits(0)) {
    audio_rebase_ms_ = 0;
  } else if (!fits(audio_rebase_ms_)) {
    audio_rebase_ms_ = (fed_before ? audio_from_ms_ : static_cast<double>(segment.start_ms)) -
                       stamped;
    LibraryState::Get().Diagnostic("sound time stamps jumped by " +
                                   FormatNumber(static_cast<float>(-audio_rebase_ms_)) + " ms");
  }
  double start = stamped + audio_rebase_ms_;
  const double skip_ms = audio_from_ms_ - start;
  const double stream_length_ms =
      static_cast<double>(audio_samples_.size() / kAudioChannels) * 1000.0 / kAudioRate;
  *goes_on =
      audio_stream_end_known_ && std::fabs(stream_ms - audio_stream_end_ms_) < kContinuousMs;
  audio_stream_end_ms_ = stream_ms + stream_length_ms;
  if (*goes_on) {
    // The stream's own clock says this piece follows the last one: so does
    // what is heard, whole. Its time is its segment's (the playlist's
    // segment times may be a little off the stream's, and the pictures
    // follow the playlist's), so the clock may step by that little here.
  } else if (std::fabs(skip_ms) < kContinuousMs) {
    start = audio_from_ms_;
  } else if (skip_ms > 0) {
    // Sound before the position (at a start or seek), or sound heard already.
    const size_t skip = std::min(audio_samples_.size(),
                                 static_cast<size_t>(skip_ms * kAudioRate / 1000) * kAudioChannels);
    audio_samples_.erase(audio_samples_.begin(),
                         audio_samples_.begin() + static_cast<std::ptrdiff_t>(skip));
    start += skip_ms;
  } else if (-skip_ms <= kMaxSilenceMs) {
    // A hole in the stream's own sound is played as silence: the sound's
    // clock, which the pictures follow, counts the samples played, so
    // skipping the hole would move it ahead of the wall clock.
    const size_t silence =
        static_cast<size_t>(std::lround(-skip_ms * kAudioRate / 1000)) * kAudioChannels;
    audio_samples_.insert(audio_samples_.begin(), silence, 0);
    start = audio_from_ms_;
  }
  // Only a piece of which something is fed is one the next piece can follow
  // whole: after one wholly before the position (at a start or a seek
  // within a segment) the next is trimmed to the position too. Those after
  // it were fed whole from the segment's start, up to a segment before the
  // pictures.
  audio_stream_end_known_ = !audio_samples_.empty();
  return start;
}

bool MediaPlayer::PushSound(double start, uint64_t epoch) {
  if (!tempo_.is_open()) {
    if (!audio_samples_.empty())
      audio_->Push(std::move(audio_samples_), start, 1.0, epoch);
    audio_samples_ = std::vector<int16_t>();
    return true;
  }
  // Away from speed 1 the media time of what comes out of the tempo filter
  // is counted from where it started.
  if (!tempo_started_) {
    tempo_started_ = true;
    tempo_start_ms_ = start;
  }
  tempo_out_.clear();
  const bool processed = tempo_.Process(audio_samples_, &tempo_out_) == TempoFilter::kOk;
  audio_samples_ = std::vector<int16_t>();
  if (!processed)
    return false;
  const double out_ms =
      static_cast<double>(tempo_out_samples_) * 1000.0 / kAudioRate * tempo_.speed();
  tempo_out_samples_ += static_cast<int64_t>(tempo_out_.size() / kAudioChannels);
  if (!tempo_out_.empty())
    audio_->Push(std::move(tempo_out_), tempo_start_ms_ + out_ms, tempo_.speed(), epoch);
  tempo_out_ = std::vector<int16_t>();
  return true;
}

}  // namespace kxplayer
