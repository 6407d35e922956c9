#include "platform/player_lib/media_player.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

// A jump further than this ahead within one file seeks instead of decoding
// every picture on the way.
constexpr double kDecodeForwardMs = 3000.0;
// Times within this distance count as the same picture.
constexpr double kTimeSlackMs = 1.0;
// What the player reads ahead of the position, as GetPlayablePosition tells.
constexpr double kReadAheadMs = 1000.0;
// Slower than this the pictures play silent: the sound of a moment would
// last too long to hold (and to hear as speech).
constexpr double kMinSoundSpeed = 0.1;
// Pictures decoded ahead of the one shown, at most: enough for the decoder to
// let go of a picture before it is shown (H.264 keeps up to 16 for reference),
// within a memory bound for large pictures.
constexpr size_t kMaxPicturesAhead = 16;
constexpr size_t kMaxBytesAhead = 32u << 20;
// Segments kept behind the one that plays.
constexpr size_t kSegmentsKeptBehind = 1;
// A live playlist that names no target duration is read again this often.
constexpr int64_t kDefaultReloadMs = 2000;
constexpr int64_t kMinReloadMs = 500;
constexpr int64_t kMaxReloadMs = 30000;
// A live playlist that has not grown for this many target durations while the
// player waits at its end has stopped: the player reports a time-out.
constexpr int kLiveStallTargets = 3;

void MediaFailureFor(const std::string& message, FetchResult* failure) {
  failure->error_type = JW_ERROR_MEDIA;
  failure->error_code = AVERROR_INVALIDDATA;
  failure->message = message.empty() ? "undecodable media" : message;
}

std::string Prefix(const char* operation, int id) {
  return std::string(operation) + " " + std::to_string(id);
}

}  // namespace

MediaPlayer::MediaPlayer() : id_(LibraryState::Get().NextPlayerId()) {
  LibraryState::Get().ThreadStarted();
  thread_ = std::thread([this] {
    Run();
    LibraryState::Get().ThreadEnded();
  });
}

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
    start_ms_ = std::max(0.0, static_cast<double>(start_seconds) * 1000.0);
    auto_play_ = autoPlay != 0;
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
  if (open_pending_ || loading_) {
    start_ms_ = ms;
    return JW_OK;
  }
  if (!loaded_)
    return JW_ERROR_STATE;
  seek_pending_ = true;
  seek_ms_ = ms;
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
      if (loaded_ && !failed_) {
        playing_ = false;
        feed_audio_ = false;
        ++audio_epoch_;
        if (audio_)
          audio_->Flush(audio_epoch_);
        lock.unlock();
        ReportState(JW_PLAYER_PAUSED);
        lock.lock();
      }
    } else if (play_pending_) {
      play_pending_ = false;
      int state = -1;
      if (failed_) {
        state = JW_PLAYER_ERROR;  // a player whose load failed says so again
      } else if (finished_) {
        state = JW_PLAYER_FINISHED;
      } else if (loaded_ && !playing_) {
        playing_ = true;
        next_frame_ = std::chrono::steady_clock::now() + FrameInterval();
        live_grew_at_ = std::chrono::steady_clock::now();  // a pause is no stall
        state = JW_PLAYER_PLAYING;
      }
      if (state >= 0) {
        lock.unlock();
        ReportState(state);
        lock.lock();
      }
    } else if (playing_ && loaded_ && std::chrono::steady_clock::now() >= next_frame_) {
      Advance(&lock);
    }
  }
}

size_t MediaPlayer::SegmentAt(double position_ms) const {
  // Playback's steps add up a little short of a segment's start (60 steps of
  // 33.33 ms give 1999.9999999 ms): a position within the slack of the start
  // is in that segment, else the last picture before it would be shown once
  // more and the segment's first one skipped.
  size_t index = 0;
  for (size_t i = 0; i < media_.segments.size(); ++i) {
    if (static_cast<double>(media_.segments[i].start_ms) <= position_ms + kTimeSlackMs)
      index = i;
    else
      break;
  }
  return index;
}

void MediaPlayer::Load(std::unique_lock<std::mutex>* lock) {
  open_pending_ = false;
  loading_ = true;
  const uint64_t generation = generation_;
  const std::string url = url_;
  abort_ = false;
  lock->unlock();

  segments_.clear();
  decoder_segment_ = SIZE_MAX;
  DropPictures();
  MediaDescription media;
  std::string single_file;
  FetchResult failure;
  const bool described = DescribeMedia(url, &abort_, &media, &single_file, &failure);
  if (!described) {
    if (!failure.aborted)
      Fail(failure, generation);
    lock->lock();
    if (generation == generation_)
      loading_ = false;
    return;
  }
  media_ = std::move(media);
  next_reload_ = live_grew_at_ = std::chrono::steady_clock::now();
  waiting_at_live_end_ = false;
  if (!media_.playlist)
    segments_[0] = std::make_shared<const std::string>(std::move(single_file));
  lock->lock();
  double requested_start = std::min(start_ms_, static_cast<double>(media_.duration_ms));
  lock->unlock();
  if (media_.playlist && !media_.frame_rate_given) {
    // The segments tell their frame rate: open the first one to be shown.
    FetchResult failure;
    if (!PositionDecoder(SegmentAt(requested_start), 0, &failure)) {
      if (!failure.aborted)
        Fail(failure, generation);
      lock->lock();
      if (generation == generation_)
        loading_ = false;
      return;
    }
    media_.frame_rate = decoder_.frame_rate();
    media_.frame_rate_given = true;
  }

  lock->lock();
  if (generation != generation_)
    return;
  loading_ = false;
  double start = std::min(start_ms_, static_cast<double>(media_.duration_ms));
  lock->unlock();
  if (!accurate_seek_)
    start = KeyFrameAtOrBefore(start);
  else
    start = std::floor(start * media_.frame_rate / 1000.0 + 1e-3) * 1000.0 / media_.frame_rate;
  lock->lock();
  if (generation != generation_)
    return;
  loaded_ = true;
  duration_ms_ = media_.duration_ms;
  frame_count_ = static_cast<int>(
      media_.frame_count > 0
          ? std::min<int64_t>(media_.frame_count, INT32_MAX)
          : std::llround(media_.duration_ms * media_.frame_rate / 1000.0));
  position_ms_ = start;
  const bool play = auto_play_;
  lock->unlock();

  if (play)
    ReportState(JW_PLAYER_PLAYING);
  const bool shown = ShowFrameAt(start, generation);

  lock->lock();
  if (!shown || generation != generation_)
    return;
  if (play) {
    playing_ = true;
    next_frame_ = std::chrono::steady_clock::now() + FrameInterval();
    return;
  }
  lock->unlock();
  ReportState(JW_PLAYER_PAUSED);
  lock->lock();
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
  next_frame_ = std::chrono::steady_clock::now() + FrameInterval();
}

std::chrono::steady_clock::duration MediaPlayer::FrameInterval() const {
  const double scale = LibraryState::Get().scripts().clock_scale;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(1000.0 / media_.frame_rate / scale));
}

static std::chrono::steady_clock::duration ReloadInterval(const MediaDescription& media) {
  // A playlist's own figure, within bounds: a tiny one must not make the
  // player hammer the server, a huge one must not leave it waiting for hours.
  const int64_t ms = media.target_duration_ms > 0 ? media.target_duration_ms : kDefaultReloadMs;
  return std::chrono::milliseconds(std::max(kMinReloadMs, std::min(ms, kMaxReloadMs)));
}

bool MediaPlayer::ReloadPlaylist(std::unique_lock<std::mutex>* lock) {
  const auto now = std::chrono::steady_clock::now();
  if (media_.ended || now < next_reload_)
    return false;
  next_reload_ = now + ReloadInterval(media_);
  const uint64_t generation = generation_;
  const size_t playing = SegmentAt(std::max(0.0, position_ms_));
  lock->unlock();
  FetchResult fetched;
  // Never the cache: it holds the playlist as it was.
  FetchUrl(media_.playlist_url, &abort_, &fetched, /*use_cache=*/false);
  MediaDescription update;
  std::string error;
  bool grew = false;
  if (fetched.aborted) {
    lock->lock();
    return false;
  }
  if (fetched.error_type != 0 || !LooksLikePlaylist(fetched.body) ||
      !ParsePlaylist(media_.playlist_url, fetched.body, &update, &error) || update.master) {
    // Tried again at the next turn; a playlist that stays away ends in the
    // stall's time-out.
    LibraryState::Get().Diagnostic("live playlist not read again: " +
                                   (fetched.error_type != 0 ? fetched.message : error));
  } else {
    grew = MergeLivePlaylist(&media_, &update, playing);
  }
  lock->lock();
  if (grew) {
    live_grew_at_ = std::chrono::steady_clock::now();
    if (generation == generation_) {
      duration_ms_ = media_.duration_ms;
      frame_count_ = static_cast<int>(
          std::min<int64_t>(std::llround(media_.duration_ms * media_.frame_rate / 1000.0),
                            INT32_MAX));
    }
  }
  return grew;
}

void MediaPlayer::WaitForLiveSegments(std::unique_lock<std::mutex>* lock) {
  const auto now = std::chrono::steady_clock::now();
  if (!waiting_at_live_end_) {
    waiting_at_live_end_ = true;
    waiting_since_ = now;
  }
  if (now - std::max(live_grew_at_, waiting_since_) > ReloadInterval(media_) * kLiveStallTargets) {
    const uint64_t generation = generation_;
    FetchResult failure;
    failure.error_type = JW_ERROR_TRANSPORT;
    failure.error_code = -ETIMEDOUT;
    failure.message = "live playlist stopped growing";
    lock->unlock();
    Fail(failure, generation);
    lock->lock();
    return;
  }
  // The next picture is looked for at the next reading of the playlist.
  next_frame_ = std::max(next_reload_, now + std::chrono::milliseconds(10));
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

bool MediaPlayer::EnsureSegment(size_t index, FetchResult* failure) {
  if (segments_.count(index))
    return true;
  std::string bytes;
  if (!FetchSegment(media_, index, &abort_, &bytes, failure))
    return false;
  segments_[index] = std::make_shared<const std::string>(std::move(bytes));
  return true;
}

double MediaPlayer::KeyFrameAtOrBefore(double position_ms) {
  const size_t index = SegmentAt(position_ms);
  const double segment_start = static_cast<double>(media_.segments[index].start_ms);
  std::vector<int64_t> keys;
  if (!media_.playlist) {
    keys = media_.key_frames_ms;
  } else {
    // Each segment starts with a key frame; later ones are found by reading
    // the segment's packets (no decoding).
    FetchResult ignored;
    if (!EnsureSegment(index, &ignored))
      return segment_start;
    MediaDecoder scanner;
    MediaScan scan;
    if (scanner.Open(segments_[index], media_.frame_rate) != MediaDecoder::kOk ||
        scanner.Scan(&scan) != MediaDecoder::kOk)
      return segment_start;
    keys = scan.key_frames_ms;
  }
  double best = segment_start;
  for (int64_t key : keys) {
    if (segment_start + static_cast<double>(key) <= position_ms + kTimeSlackMs)
      best = std::max(best, segment_start + static_cast<double>(key));
  }
  return best;
}

bool MediaPlayer::PositionDecoder(size_t index, double offset_ms, FetchResult* failure) {
  if (!EnsureSegment(index, failure))
    return false;
  int result;
  if (decoder_segment_ != index) {
    result = decoder_.Open(segments_[index], media_.frame_rate);
    if (result == MediaDecoder::kOk && offset_ms > kTimeSlackMs)
      result = decoder_.SeekTo(static_cast<int64_t>(offset_ms));
  } else {
    result = decoder_.SeekTo(static_cast<int64_t>(std::max(0.0, offset_ms)));
  }
  DropPictures();
  decoded_in_segment_ = 0;
  if (result != MediaDecoder::kOk) {
    decoder_segment_ = SIZE_MAX;
    *failure = FetchResult();
    MediaFailureFor(decoder_.last_error(), failure);
    return false;
  }
  decoder_segment_ = index;
  return true;
}

bool MediaPlayer::ReadPicture(Picture* picture, bool* end, FetchResult* failure) {
  DecodedPicture decoded;
  const int result = decoder_.NextPicture(&decoded);
  *end = result == MediaDecoder::kEnd;
  if (*end)
    return false;
  if (result != MediaDecoder::kOk) {
    *failure = FetchResult();
    MediaFailureFor(decoder_.last_error(), failure);
    return false;
  }
  picture->decoded = std::move(decoded);
  picture->width = decoded.width;
  picture->height = decoded.height;
  picture->time_ms = picture->decoded.time_ms;
  picture->index = decoded_in_segment_++;
  return true;
}

bool MediaPlayer::ShowFrameAt(double position_ms, uint64_t generation, bool playing) {
  const size_t index = SegmentAt(position_ms);
  const double offset = position_ms - static_cast<double>(media_.segments[index].start_ms);
  FetchResult failure;
  const bool jump_back = have_current_ && static_cast<double>(current_.time_ms) > offset + kTimeSlackMs;
  const bool jump_ahead = !media_.playlist && have_current_ &&
                          offset - static_cast<double>(current_.time_ms) > kDecodeForwardMs;
  // The callback has had the pixels of current_ and may have written into
  // them: a showing of it that playback did not foresee (a slow-down after
  // it went out, a seek to it) decodes it anew.
  const bool shown_again = have_current_ && current_.shown_in_place && !jump_back &&
                           (ahead_.empty() ? read_ended_
                                           : static_cast<double>(ahead_.front().time_ms) >
                                                 offset + kTimeSlackMs);
  if (decoder_segment_ != index || jump_back || jump_ahead || shown_again) {
    if (!PositionDecoder(index, offset, &failure)) {
      if (!failure.aborted)
        Fail(failure, generation);
      return false;
    }
  }
  // Read one segment ahead, so that the playable position runs ahead of the
  // position as the page expects.
  if (index + 1 < media_.segments.size() && !EnsureSegment(index + 1, &failure) &&
      failure.aborted)
    return false;
  while (!segments_.empty() && segments_.begin()->first + kSegmentsKeptBehind < index)
    segments_.erase(segments_.begin());
  PublishPlayable(position_ms);

  // Decode forward to the last picture at or before the position.
  while (true) {
    if (ahead_.empty() && !ReadAhead()) {
      if (read_ended_)
        break;
      Fail(read_failure_, generation);
      return false;
    }
    if (have_current_ && static_cast<double>(ahead_.front().time_ms) > offset + kTimeSlackMs)
      break;
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
    have_current_ = true;
  }
  if (!have_current_) {
    failure = FetchResult();
    MediaFailureFor("no pictures in the segment", &failure);
    Fail(failure, generation);
    return false;
  }
  FeedAudio(index, position_ms);
  // The callback may write into the pixels it gets. Its own pixels go out
  // only once the decoder has let go of them, so that nothing it writes
  // reaches a later picture, and only at the picture's last showing that
  // playback foresees, so that every showing is the picture as decoded (one
  // shown again anyway was decoded anew above).
  //
  // The decoder lets go of a picture a few pictures later (those it reorders
  // and refers to); playback decodes them now rather than after the showing,
  // so that it holds no more pictures than it must: each one held longer
  // makes the decoder write its next picture into memory further out of the
  // caches. The first picture after a load or a seek is not kept waiting.
  if (playing)
    ReadAheadUntilReleased();
  const bool in_place = current_.decoded.ReleasedByDecoder() && !ShownAgain(index, position_ms);
  Deliver(current_, static_cast<int64_t>(position_ms), in_place);
  current_.shown_in_place = in_place;
  return true;
}

bool MediaPlayer::ReadAhead() {
  if (read_stopped_)
    return false;
  Picture picture;
  if (!ReadPicture(&picture, &read_ended_, &read_failure_)) {
    read_stopped_ = true;
    return false;
  }
  ahead_.push_back(std::move(picture));
  return true;
}

void MediaPlayer::ReadAheadUntilReleased() {
  auto bytes_of = [](const Picture& picture) {
    return static_cast<size_t>(picture.width) * picture.height * 3 / 2;
  };
  size_t bytes = 0;
  for (const Picture& picture : ahead_)
    bytes += bytes_of(picture);
  // The next picture is taken to be the size of the one shown, so that the
  // bound holds after the read and not only before it.
  const size_t next_bytes = bytes_of(current_);
  while (!current_.decoded.ReleasedByDecoder() && ahead_.size() < kMaxPicturesAhead &&
         bytes + next_bytes <= kMaxBytesAhead && !abort_) {
    if (!ReadAhead())
      return;  // at the end the decoder has let go of every picture
    bytes += bytes_of(ahead_.back());
  }
}

void MediaPlayer::DropPictures() {
  have_current_ = false;
  current_ = Picture();
  ahead_.clear();
  read_stopped_ = read_ended_ = false;
  read_failure_ = FetchResult();
}

bool MediaPlayer::ShownAgain(size_t index, double position_ms) {
  double speed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    speed = speed_;
  }
  const double next = position_ms + speed * 1000.0 / media_.frame_rate;
  if (next >= static_cast<double>(media_.duration_ms) - kTimeSlackMs || SegmentAt(next) != index)
    return false;
  if (ahead_.empty())
    return read_ended_;  // the segment's last picture lasts to its end
  const double next_offset = next - static_cast<double>(media_.segments[index].start_ms);
  return static_cast<double>(ahead_.front().time_ms) > next_offset + kTimeSlackMs;
}

bool MediaPlayer::AudioLeads() const {
  return audio_ && feed_audio_;
}

void MediaPlayer::FeedAudio(size_t index, double position_ms) {
  constexpr double kAudioLeadMs = 400.0;
  constexpr double kMinAudioLeadMs = 100.0;
  // A longer hole is not filled (a broken time stamp must not allocate
  // without bound); the pictures' lead over the sound is bounded anyway.
  constexpr double kMaxSilenceMs = 1000.0;
  constexpr double kContinuousMs = 2.0;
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
  if (feed && audio_segment_ == SIZE_MAX) {
    tempo_.Close();
    if (speed != 1.0 && tempo_.Open(speed) != TempoFilter::kOk) {
      LibraryState::Get().Diagnostic("no sound at speed " + FormatNumber(static_cast<float>(speed)));
      feed = false;  // the pictures keep their own pace
    } else if (audio_decoder_.OpenAudioOnly(segments_[index]) != MediaDecoder::kOk) {
      feed = false;  // a silent file: the pictures keep their own pace
    } else {
      audio_segment_ = index;
      audio_stream_end_known_ = false;
      audio_from_ms_ = position_ms;
      audio_fed_until_ms_ = position_ms;
      tempo_started_ = false;
      tempo_out_samples_ = 0;
    }
  }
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
    int64_t first_ms = -1;
    double stream_ms = 0;
    const int result = audio_decoder_.NextAudio(&audio_samples_, &first_ms, &stream_ms);
    if (result == MediaDecoder::kEnd) {
      const size_t next = audio_segment_ + 1;
      FetchResult ignored;
      if (next >= media_.segments.size() && !media_.ended)
        return;  // a live playlist not grown yet: its sound goes on once it has
      if (next >= media_.segments.size() || !EnsureSegment(next, &ignored) ||
          audio_decoder_.OpenAudioOnly(segments_[next], /*continue_sound=*/true) !=
              MediaDecoder::kOk) {
        audio_fed_until_ms_ = static_cast<double>(media_.duration_ms) + kAudioLeadMs;
        return;
      }
      audio_segment_ = next;
      continue;
    }
    if (result != MediaDecoder::kOk || audio_samples_.empty())
      return;
    // A segment's sound is on the timeline of its pictures: it may start
    // before the first of them (as in MPEG-TS and fragmented MP4 segments),
    // where the last segment's sound ended.
    double start = static_cast<double>(media_.segments[audio_segment_].start_ms + first_ms);
    const double skip_ms = audio_from_ms_ - start;
    const double stream_length_ms =
        static_cast<double>(audio_samples_.size() / kAudioChannels) * 1000.0 / kAudioRate;
    const bool stream_goes_on =
        audio_stream_end_known_ && std::fabs(stream_ms - audio_stream_end_ms_) < kContinuousMs;
    audio_stream_end_known_ = true;
    audio_stream_end_ms_ = stream_ms + stream_length_ms;
    if (stream_goes_on) {
      // The stream's own clock says this piece follows the last one: so does
      // what is heard, whole. Its time is its segment's (the playlist's
      // segment times may be a little off the stream's, and the pictures
      // follow the playlist's), so the clock may step by that little here.
    } else if (std::fabs(skip_ms) < kContinuousMs) {
      // Time stamps in whole milliseconds: the sound goes on where the last
      // piece ended.
      start = audio_from_ms_;
    } else if (skip_ms > 0) {
      const size_t skip = std::min(audio_samples_.size(),
                                   static_cast<size_t>(skip_ms * kAudioRate / 1000) * kAudioChannels);
      audio_samples_.erase(audio_samples_.begin(),
                           audio_samples_.begin() + static_cast<std::ptrdiff_t>(skip));
      start += skip_ms;
    } else if (-skip_ms <= kMaxSilenceMs) {
      // A hole in the sound (a segment's sound starts later than the last
      // one ended, or after the picture) is played as silence: the sound's
      // clock, which the pictures follow, counts the samples played, so
      // skipping the hole would move it ahead of the wall clock.
      const size_t silence =
          static_cast<size_t>(std::lround(-skip_ms * kAudioRate / 1000)) * kAudioChannels;
      audio_samples_.insert(audio_samples_.begin(), silence, 0);
      start = audio_from_ms_;
    }
    const double length_ms =
        static_cast<double>(audio_samples_.size() / kAudioChannels) * 1000.0 / kAudioRate;
    if (!tempo_.is_open()) {
      if (!audio_samples_.empty())
        audio_->Push(std::move(audio_samples_), start, 1.0, epoch);
    } else {
      if (!tempo_started_) {
        tempo_started_ = true;
        tempo_start_ms_ = start;
      }
      tempo_out_.clear();
      if (tempo_.Process(audio_samples_, &tempo_out_) != TempoFilter::kOk)
        return;
      const double out_ms =
          static_cast<double>(tempo_out_samples_) * 1000.0 / kAudioRate * tempo_.speed();
      tempo_out_samples_ += static_cast<int64_t>(tempo_out_.size() / kAudioChannels);
      if (!tempo_out_.empty())
        audio_->Push(std::move(tempo_out_), tempo_start_ms_ + out_ms, tempo_.speed(), epoch);
      tempo_out_ = std::vector<int16_t>();
    }
    audio_samples_ = std::vector<int16_t>();
    audio_from_ms_ = stream_goes_on ? start + length_ms : std::max(audio_from_ms_, start + length_ms);
    audio_fed_until_ms_ = std::max(audio_fed_until_ms_, start + length_ms);
  }
}

void MediaPlayer::PublishPlayable(double position_ms) {
  double fetched_end = 0;
  for (size_t i = SegmentAt(position_ms); i < media_.segments.size() && segments_.count(i); ++i)
    fetched_end = static_cast<double>(media_.segments[i].start_ms + media_.segments[i].duration_ms);
  std::lock_guard<std::mutex> lock(mutex_);
  playable_ms_ = static_cast<int64_t>(std::min(position_ms + kReadAheadMs, fetched_end));
}

void MediaPlayer::Deliver(const Picture& picture, int64_t pts, bool in_place) {
  JWVideoCallback callback;
  void* context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = video_callback_;
    context = video_context_;
  }
  if (!callback)
    return;
  const DecodedPicture& decoded = picture.decoded;
  if (in_place) {
    uint8_t* planes[3];
    int strides[3];
    for (int i = 0; i < 3; ++i) {
      planes[i] = const_cast<uint8_t*>(decoded.planes[i]);
      strides[i] = decoded.strides[i];
    }
    callback(this, planes, strides, picture.width, picture.height, pts, picture.index, 0, 0, 0, 0,
             context);
    return;
  }
  const int width = picture.width;
  const int height = picture.height;
  const int chroma_width = (width + 1) / 2;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(chroma_width) * ((height + 1) / 2);
  // The callback gets writable pointers by the library's signature; a
  // picture the decoder still refers to goes out as a copy of its own.
  const int chroma_height = (height + 1) / 2;
  delivered_.resize(luma + 2 * chroma);
  uint8_t* y = delivered_.data();
  for (int row = 0; row < height; ++row)
    std::memcpy(y + static_cast<size_t>(row) * width,
                decoded.planes[0] + static_cast<ptrdiff_t>(row) * decoded.strides[0], width);
  for (int plane = 1; plane < 3; ++plane) {
    uint8_t* target = y + luma + (plane - 1) * chroma;
    for (int row = 0; row < chroma_height; ++row)
      std::memcpy(target + static_cast<size_t>(row) * chroma_width,
                  decoded.planes[plane] + static_cast<ptrdiff_t>(row) * decoded.strides[plane],
                  chroma_width);
  }
  uint8_t* planes[3] = {y, y + luma, y + luma + chroma};
  int strides[3] = {width, chroma_width, chroma_width};
  callback(this, planes, strides, width, height, pts, picture.index, 0, 0, 0, 0, context);
}

void MediaPlayer::Fail(const FetchResult& failure, uint64_t generation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
