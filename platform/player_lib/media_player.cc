// The player's calls (answered at once, the work left to its thread) and its
// thread's loop. Reading, pictures, the picture clock and the sound path are
// in media_player_reading.cc, _pictures.cc, _clock.cc and _sound.cc.
#include "platform/player_lib/media_player.h"

#include <algorithm>
#include <cmath>

#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

// Splits the player into calls that record requests and a thread that carries them out. Under
// mutex_, the control calls set pending flags and wake Run, which takes one request per turn or,
// while playing, advances when the next frame is due. Open and Stop also bump generation_, so a
// failure from an earlier load is discarded, and raise abort_. States are reported with mutex_
// released, so a callback may call the player again.
std::string Prefix(const char* operation, int id) {
  return std::string(operation) + " " + std::to_string(id);
}

}  // namespace

// thread_ is the class's last field, so all that Run reads is built before the thread starts.
// ThreadStarted comes before the thread exists, so its ThreadEnded cannot overtake it.
MediaPlayer::MediaPlayer() : id_(LibraryState::Get().NextPlayerId()) {
  LibraryState::Get().ThreadStarted();
  thread_ = std::thread([this] {
    Run();
    LibraryState::Get().ThreadEnded();
  });
}

// Must not run on the player's own thread, for example from a callback, because a thread cannot
// join itself. quit_ is set under mutex_ so that Run cannot miss it between testing HasWork and
// falling asleep.
MediaPlayer::~MediaPlayer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    abort_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

int MediaPlayer::Open(const char* url, int type, float start_seconds, int autoPlay) {
  const std::string text = url ? url : "";
  LibraryState::Get().Log(Prefix("Open", id_) + " " + text + " " + std::to_string(type) + " " +
                          FormatNumber(start_seconds) + " " + std::to_string(autoPlay));
  // A negative scripted result returns before any state changes, so whatever was open stays open.
  const int scripted = LibraryState::Get().scripts().open_result;
  if (scripted < 0)
    return scripted;
  if (text.empty() || !std::isfinite(start_seconds))
    return JW_ERROR_ARGUMENT;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    abort_ = true;
    open_pending_ = true;
    url_ = text;
    // Seconds become milliseconds: 1.5 gives 1500, and -2 is raised to 0.
    start_ms_ = std::max(0.0, static_cast<double>(start_seconds) * 1000.0);
    auto_play_ = autoPlay != 0;
    // Requests meant for the previous media are dropped, or Run would apply them to the new one.
    seek_pending_ = play_pending_ = pause_pending_ = false;
    loaded_ = failed_ = playing_ = finished_ = loading_ = false;
    feed_audio_ = false;
    ++audio_epoch_;
    if (audio_)
      audio_->Flush(audio_epoch_);
    position_ms_ = -1;
    duration_ms_ = -1;
    frame_count_ = -1;
    playable_ms_ = -1;
    error_type_ = error_code_ = 0;
    error_text_.clear();
  }
  wake_.notify_all();
  return JW_OK;
}

// Leaves failed_, the error, the duration and the frame count as they were; a later Open resets
// them.
int MediaPlayer::Stop() {
  LibraryState::Get().Log(Prefix("Stop", id_));
  JWStateCallback callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    abort_ = true;
    open_pending_ = seek_pending_ = play_pending_ = pause_pending_ = false;
    loaded_ = playing_ = finished_ = loading_ = false;
    feed_audio_ = false;
    ++audio_epoch_;
    if (audio_)
      audio_->Flush(audio_epoch_);
    position_ms_ = -1;
    playable_ms_ = -1;
    // Copied under the lock and called after it: the mutex is not recursive, so a callback that
    // called the player would otherwise deadlock.
    callback = state_callback_;
    context = state_context_;
  }
  wake_.notify_all();
  // The one case where a callback runs on the caller's thread: some versions of
  // the library report the stop before returning, and callers must cope.
  if (LibraryState::Get().scripts().synchronous_stop && callback)
    callback(JW_PLAYER_STOPPED, context);
  return JW_OK;
}

int MediaPlayer::Seek(float seconds) {
  LibraryState::Get().Log(Prefix("Seek", id_) + " " + FormatNumber(seconds));
  if (!std::isfinite(seconds))
    return JW_ERROR_ARGUMENT;
  std::lock_guard<std::mutex> lock(mutex_);
  const double ms = std::max(0.0, static_cast<double>(seconds) * 1000.0);
  // While a load is pending or running, the seek only replaces its start position, and the last
  // one given wins.
  if (open_pending_ || loading_) {
    start_ms_ = ms;
    return JW_OK;
  }
  if (!loaded_)
    return JW_ERROR_STATE;
  seek_pending_ = true;
  seek_ms_ = ms;
  // Without this, a Play after the seek would be answered with JW_PLAYER_FINISHED instead of
  // starting playback.
  finished_ = false;
  wake_.notify_all();
  return JW_OK;
}

int MediaPlayer::Pause() {
  LibraryState::Get().Log(Prefix("Pause", id_));
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_pending_ || loading_) {
    auto_play_ = false;
    return JW_OK;
  }
  if (!loaded_)
    return JW_ERROR_STATE;
  // Pause and Play cancel each other's waiting request, so only the later of the two reaches Run.
  pause_pending_ = true;
  play_pending_ = false;
  wake_.notify_all();
  return JW_OK;
}

int MediaPlayer::Play() {
  LibraryState::Get().Log(Prefix("Play", id_));
  std::lock_guard<std::mutex> lock(mutex_);
  // A file still loading starts playing once it is ready.
  if (open_pending_ || loading_) {
    auto_play_ = true;
    return JW_OK;
  }
  // A failed player takes the request too, so that Run can report the error state again.
  if (!loaded_ && !failed_)
    return JW_ERROR_STATE;
  play_pending_ = true;
  pause_pending_ = false;
  wake_.notify_all();
  return JW_OK;
}

int MediaPlayer::SetVolume(float volume) {
  LibraryState::Get().Log(Prefix("SetVolume", id_) + " " + FormatNumber(volume));
  if (!std::isfinite(volume) || volume < 0)
    return JW_ERROR_ARGUMENT;
  std::lock_guard<std::mutex> lock(mutex_);
  // 0 mutes; above 1 is as loud as 1 (samples are never amplified).
  volume_ = std::min(volume, 1.0f);
  if (audio_)
    audio_->SetVolume(volume_);
  return JW_OK;
}

int MediaPlayer::SetSpeed(float speed) {
  LibraryState::Get().Log(Prefix("SetSpeed", id_) + " " + FormatNumber(speed));
  if (!std::isfinite(speed) || speed <= 0 || speed > 16)
    return JW_ERROR_ARGUMENT;
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting the speed already in force flushes nothing, so the sound is not interrupted.
  if (speed_ != speed) {
    // The sound starts again from the position at the new tempo.
    ++audio_epoch_;
    if (audio_)
      audio_->Flush(audio_epoch_);
  }
  speed_ = speed;
  return JW_OK;
}

int MediaPlayer::GetFrameCount(int* count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count)
    *count = frame_count_;
  return frame_count_;
}

int MediaPlayer::GetDuration(int* duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lengths beyond INT32_MAX ms, about 24.8 days, are capped; -1 for an unknown length passes
  // through.
  const int value = static_cast<int>(std::min<int64_t>(duration_ms_, INT32_MAX));
  if (duration)
    *duration = value;
  return value;
}

int MediaPlayer::GetPlayablePosition(int* position) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int value = static_cast<int>(std::min<int64_t>(playable_ms_, INT32_MAX));
  if (position)
    *position = value;
  return value;
}

float MediaPlayer::GetPosition(int* position) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (position)
    *position = static_cast<int>(position_ms_);
  return static_cast<float>(position_ms_);
}

// Returns 0 when the player has failed and 1 when it has not; each out pointer may be null.
int MediaPlayer::GetErrorInfo(int* errorType, std::string* text, int* errCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (errorType)
    *errorType = error_type_;
  if (text)
    *text = error_text_;
  if (errCode)
    *errCode = error_code_;
  return failed_ ? 0 : 1;
}

int MediaPlayer::SetOption(const char* name, const char* value, int) {
  const std::string key = name ? name : "";
  const std::string text = value ? value : "";
  LibraryState::Get().Log(Prefix("SetOption", id_) + " " + key + " " + text);
  if (key == "enable-accurate-seek") {
    std::lock_guard<std::mutex> lock(mutex_);
    // Exactly "1" turns it on; any other text, or a null value, turns it off.
    accurate_seek_ = text == "1";
    return JW_OK;
  }
  return JW_ERROR_ARGUMENT;
}

int MediaPlayer::SetVideoCallback(JWVideoCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  video_callback_ = callback;
  video_context_ = context;
  return JW_OK;
}

int MediaPlayer::SetStateCallback(JWStateCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_callback_ = callback;
  state_context_ = context;
  return JW_OK;
}

bool MediaPlayer::HasWork() const {
  return quit_ || open_pending_ || seek_pending_ || play_pending_ || pause_pending_;
}

// Holds mutex_ except while waiting, around reports, and where a step given the lock releases it.
// The order of the branches is the priority: quit, open, seek, pause, play, next frame. A Seek
// followed by Play is therefore applied before playback starts.
void MediaPlayer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (playing_ && loaded_) {
      // A player behind its clock goes on at once: even a timed wait whose
      // time has passed sets and cancels a timer in the kernel.
      if (std::chrono::steady_clock::now() < next_frame_)
        wake_.wait_until(lock, next_frame_, [this] { return HasWork(); });
    } else {
      wake_.wait(lock, [this] { return HasWork(); });
    }
    if (quit_)
      break;
    if (open_pending_) {
      Load(&lock);
    } else if (seek_pending_) {
      ApplySeek(&lock);
    } else if (pause_pending_) {
      pause_pending_ = false;
      // playing_ is not tested, so pausing a paused player reports JW_PLAYER_PAUSED again.
      if (loaded_ && !failed_) {
        playing_ = false;
        feed_audio_ = false;
        ++audio_epoch_;
        if (audio_)
          audio_->Flush(audio_epoch_);
        // ReportState locks mutex_ itself, so holding it here would deadlock.
        lock.unlock();
        ReportState(JW_PLAYER_PAUSED);
        lock.lock();
      }
    } else if (play_pending_) {
      // Cleared before the report, so a Play made during the callback stays pending for the next
      // turn.
      play_pending_ = false;
      // Stays -1, reporting nothing, when the player is already playing.
      int state = -1;
      if (failed_) {
        state = JW_PLAYER_ERROR;  // a player whose load failed says so again
      } else if (finished_) {
        state = JW_PLAYER_FINISHED;
      } else if (loaded_ && !playing_) {
        playing_ = true;
        // The picture at the position is already shown, so the first step is due one interval
        // later.
        next_frame_ = std::chrono::steady_clock::now() + FrameInterval();
        // Restarting the clock at the position keeps the time spent paused from counting as media
        // time.
        StartWallClock(position_ms_, std::chrono::steady_clock::now());
        sound_start_given_up_ = false;
        live_grew_at_ = std::chrono::steady_clock::now();  // a pause is no stall
        state = JW_PLAYER_PLAYING;
      }
      if (state >= 0) {
        lock.unlock();
        ReportState(state);
        lock.lock();
      }
      // The lock was released for the report, so a Stop or Pause may have arrived; sound starts
      // only if playback still stands.
      if (state == JW_PLAYER_PLAYING && playing_ && !HasWork())
        StartSoundAtPosition(&lock);
    } else if (playing_ && loaded_ && std::chrono::steady_clock::now() >= next_frame_) {
      Advance(&lock);
    }
  }
}

// Call without mutex_ held, as both this and ReportState lock it.
void MediaPlayer::Fail(const FetchResult& failure, uint64_t generation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An Open or Stop since the work began has changed generation_, so its failure must not mark
    // the newer state.
    if (generation != generation_)
      return;
    failed_ = true;
    loading_ = false;  // before the report: a Play that answers it must see the failure
    loaded_ = false;
    playing_ = false;
    error_type_ = failure.error_type;
    error_code_ = failure.error_code;
    error_text_ = failure.message;
  }
  ReportState(JW_PLAYER_ERROR);
}

// Callback and context are read together, so they always match. One replaced just after the copy
// can still be called once.
void MediaPlayer::ReportState(int state) {
  JWStateCallback callback;
  void* context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = state_callback_;
    context = state_context_;
  }
  if (callback)
    callback(state, context);
}

}  // namespace kxplayer
