// The player's picture clock: when the next picture is due (on the wall
// clock, or on the sound's clock while sound plays), seeks and the end.
#include "platform/player_lib/media_player.h"

#include <algorithm>
#include <cmath>

#include "platform/player_lib/library_state.h"

namespace kxplayer {

void MediaPlayer::ApplySeek(std::unique_lock<std::mutex>* lock) {
  seek_pending_ = false;
  if (!loaded_ || failed_)
    return;
  double target = std::min(seek_ms_, static_cast<double>(media_.duration_ms));
  const bool accurate = accurate_seek_;
  const uint64_t generation = generation_;
  lock->unlock();
  if (accurate)
    target = std::floor(target * media_.frame_rate / 1000.0 + 1e-3) * 1000.0 / media_.frame_rate;
  else
    target = KeyFrameAtOrBefore(target);
  lock->lock();
  if (generation != generation_)
    return;
  position_ms_ = target;
  waiting_at_live_end_ = false;
  ++audio_epoch_;
  if (audio_)
    audio_->Flush(audio_epoch_);
  lock->unlock();
  ShowFrameAt(target, generation);
  lock->lock();
  next_frame_ = std::chrono::steady_clock::now() + FrameInterval();
}

std::chrono::steady_clock::duration MediaPlayer::FrameInterval() const {
  const double scale = LibraryState::Get().scripts().clock_scale;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(1000.0 / media_.frame_rate / scale));
}

void MediaPlayer::Advance(std::unique_lock<std::mutex>* lock) {
  if (!media_.ended) {
    const uint64_t before = generation_;
    ReloadPlaylist(lock);
    // The callers may have stopped, paused or sought meanwhile.
    if (generation_ != before || HasWork() || !playing_ || !loaded_)
      return;
  }
  const double step = speed_ * 1000.0 / media_.frame_rate;
  const auto interval = FrameInterval();
  const double next = position_ms_ + step;
  const uint64_t generation = generation_;
  // The steps (33.33 ms at 30 frames a second) add up a little short of the
  // end in floating point: a position within the slack of the end is the end,
  // else the last picture would be shown once more there.
  const bool at_end = next >= static_cast<double>(media_.duration_ms) - kTimeSlackMs;
  if (at_end && !media_.ended) {
    WaitForLiveSegments(lock);
    return;
  }
  if (at_end) {
    playing_ = false;
    finished_ = true;
    feed_audio_ = false;
    lock->unlock();
    ReportState(JW_PLAYER_FINISHED);
    lock->lock();
    return;
  }
  position_ms_ = next;
  waiting_at_live_end_ = false;
  next_frame_ += interval;
  // A late player does not try to catch up with a burst of frames.
  const auto now = std::chrono::steady_clock::now();
  if (next_frame_ < now)
    next_frame_ = now;
  if (AudioLeads()) {
    // The next picture is due when the sound reaches its time.
    const int64_t heard = audio_->ClockMs();
    if (heard >= 0) {
      const double ahead =
          std::max(0.0, std::min(1000.0, (next + step - static_cast<double>(heard)) / speed_));
      next_frame_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double, std::milli>(ahead));
    }
  }
  lock->unlock();
  ShowFrameAt(next, generation, /*playing=*/true);
  lock->lock();
}

bool MediaPlayer::AudioLeads() const {
  return audio_ && feed_audio_;
}

}  // namespace kxplayer
