// The player's picture clock: when the next picture is due (on the wall
// clock, or on the sound's clock while sound plays), seeks and the end.
#include "platform/player_lib/media_player.h"

#include <algorithm>
#include <cmath>

#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

// How far the sound's clock may run ahead of the wall clock the pictures keep.
// While the sound plays the wall clock follows it, so only a jump moves it
// ahead; the sound is fed 400 ms ahead of the pictures, and a viewer takes
// pictures this far off the sound for out of step anyway. Further, the
// pictures keep the wall clock and the sound starts again from them.
constexpr double kMaxSoundAheadMs = 500.0;
// How far the sound's clock may lag behind the wall clock, the pictures then
// waiting for it: a sink that starts a stream late (the test daemon's null
// sink first sleeps out the block it rendered while idle, up to two
// seconds), or sound that ran dry a moment on a loaded machine and comes
// again. Cutting the sound to the pictures there would skip what was not
// heard yet. Further behind, the sound is taken for stalled: the pictures go
// on without it and it starts again from them.
constexpr double kMaxSoundBehindMs = 3000.0;
// The longest a picture waits for the sound: the lag above, and a picture of
// the slowest frame rate the player takes.
constexpr double kMaxSoundWaitMs = kMaxSoundBehindMs + 1000.0;

std::chrono::steady_clock::duration Milliseconds(double ms) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

double MediaPlayer::ClockRate() const {
  return speed_ * LibraryState::Get().scripts().clock_scale;
}

void MediaPlayer::StartWallClock(double position_ms, std::chrono::steady_clock::time_point now) {
  wall_ms_ = position_ms;
  wall_at_ = now;
  wall_rate_ = ClockRate();
  last_heard_ms_ = -1;
  awaiting_sound_start_ = false;
}

double MediaPlayer::WallClockMs(std::chrono::steady_clock::time_point now) const {
  return wall_ms_ +
         std::chrono::duration<double, std::milli>(now - wall_at_).count() * wall_rate_;
}

void MediaPlayer::RestartSound() {
  ++audio_epoch_;
  if (audio_)
    audio_->Flush(audio_epoch_);
  last_heard_ms_ = -1;
  awaiting_sound_start_ = false;
}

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
  const auto now = std::chrono::steady_clock::now();
  next_frame_ = now + FrameInterval();
  StartWallClock(target, now);
  sound_start_given_up_ = false;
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
  const auto now = std::chrono::steady_clock::now();
  if (wall_rate_ != ClockRate())
    StartWallClock(next, now);  // the speed changed: the wall clock goes on from here
  // The next picture (at next + step) is due when the clock that leads
  // reaches its time: the sound's while it plays near the wall clock, else
  // the wall clock's.
  bool sound_leads = false;
  double due_ms = 0;
  if (AudioLeads()) {
    const SoundClock sound = audio_->Clock();
    const int64_t last_heard = last_heard_ms_;
    last_heard_ms_ = sound.drained ? -1 : sound.heard_ms;
    const double heard = static_cast<double>(sound.heard_ms);
    if (sound.heard_ms < 0 || sound.drained) {
      // No sound written yet, or all of it heard: the wall clock leads.
    } else if (!sound.started) {
      // The sink has not started the sound yet: the pictures wait at its
      // start, within a bound, once in a run of playback.
      if (sound_start_given_up_) {
        // The wall clock leads.
      } else if (WallClockMs(now) - heard > kMaxSoundBehindMs) {
        LibraryState::Get().Diagnostic("the sound did not start: the pictures go on without it");
        sound_start_given_up_ = true;
        RestartSound();
      } else {
        awaiting_sound_start_ = true;
        sound_leads = true;
        due_ms = std::max(0.0, std::min(kMaxSoundWaitMs, (next + step - heard) / speed_));
      }
    } else if (last_heard >= 0 && sound.heard_ms != last_heard) {
      // Only a sound clock that moved since the last picture is one to
      // follow: one that stands (a sink that stalls) or has ended leaves the
      // pictures to the wall clock, from where the sound left them.
      if (awaiting_sound_start_) {
        // The pictures waited for the sound's late start: time runs from it.
        awaiting_sound_start_ = false;
        StartWallClock(heard, now);
        last_heard_ms_ = sound.heard_ms;
      }
      const double wall = WallClockMs(now);
      if (heard - wall > kMaxSoundAheadMs || wall - heard > kMaxSoundBehindMs) {
        // Jumped, or stalled long: the pictures keep the wall clock and the
        // sound starts again from them.
        LibraryState::Get().Diagnostic("sound clock " + FormatNumber(static_cast<float>(heard)) +
                                       " ms off the wall clock's " +
                                       FormatNumber(static_cast<float>(wall)) +
                                       " ms: the sound starts again from the pictures");
        RestartSound();
      } else {
        // While the sound runs, the wall clock follows it: a sink's clock may
        // run a little off the machine's, and sound that ran dry a moment is
        // waited for.
        wall_ms_ = heard;
        wall_at_ = now;
        sound_leads = true;
        due_ms = std::max(0.0, std::min(kMaxSoundWaitMs, (next + step - heard) / speed_));
      }
    }
  }
  if (!sound_leads) {
    due_ms = (next + step - WallClockMs(now)) / wall_rate_;
    if (due_ms < 0) {
      // A player late on the wall clock does not try to catch up with a
      // burst of pictures: its wall clock goes on from where it is.
      StartWallClock(next + step, now);
      due_ms = 0;
    }
  }
  next_frame_ = now + Milliseconds(due_ms);
  lock->unlock();
  ShowFrameAt(next, generation, /*playing=*/true);
  lock->lock();
}

bool MediaPlayer::AudioLeads() const {
  return audio_ && feed_audio_;
}

}  // namespace kxplayer
