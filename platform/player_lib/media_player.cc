#include "platform/player_lib/media_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <libyuv/convert.h>

#include "platform/base/jpeg_codec.h"
#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

constexpr int kMaxPictureSide = 4096;
// What the player reads ahead of the position, as GetPlayablePosition tells.
constexpr double kReadAheadMs = 1000.0;
// Segments kept behind the one that plays.
constexpr size_t kSegmentsKeptBehind = 1;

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
  return std::isfinite(volume) && volume >= 0 ? JW_OK : JW_ERROR_ARGUMENT;
}

int MediaPlayer::SetSpeed(float speed) {
  LibraryState::Get().Log(Prefix("SetSpeed", id_) + " " + FormatNumber(speed));
  if (!std::isfinite(speed) || speed <= 0 || speed > 16)
    return JW_ERROR_ARGUMENT;
  std::lock_guard<std::mutex> lock(mutex_);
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

double MediaPlayer::SegmentStartFor(double position_ms) const {
  return static_cast<double>(media_.segments[SegmentAt(position_ms)].start_ms);
}

size_t MediaPlayer::SegmentAt(double position_ms) const {
  size_t index = 0;
  for (size_t i = 0; i < media_.segments.size(); ++i) {
    if (media_.segments[i].start_ms <= position_ms)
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
  if (!media_.playlist) {
    SegmentData whole;
    whole.bytes = std::move(single_file);
    SplitMjpeg(whole.bytes, &whole.frames);
    segments_[0] = std::move(whole);
  }

  lock->lock();
  if (generation != generation_)
    return;
  loading_ = false;
  double start = std::min(start_ms_, static_cast<double>(media_.duration_ms));
  if (!accurate_seek_)
    start = SegmentStartFor(start);
  else
    start = std::floor(start * media_.frame_rate / 1000.0 + 1e-3) * 1000.0 / media_.frame_rate;
  loaded_ = true;
  duration_ms_ = media_.duration_ms;
  frame_count_ = static_cast<int>(std::llround(media_.duration_ms * media_.frame_rate / 1000.0));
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
  if (accurate_seek_)
    target = std::floor(target * media_.frame_rate / 1000.0 + 1e-3) * 1000.0 / media_.frame_rate;
  else
    target = SegmentStartFor(target);
  position_ms_ = target;
  const uint64_t generation = generation_;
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
  const double step = speed_ * 1000.0 / media_.frame_rate;
  const auto interval = FrameInterval();
  const double next = position_ms_ + step;
  const uint64_t generation = generation_;
  if (next >= static_cast<double>(media_.duration_ms)) {
    playing_ = false;
    finished_ = true;
    lock->unlock();
    ReportState(JW_PLAYER_FINISHED);
    lock->lock();
    return;
  }
  position_ms_ = next;
  next_frame_ += interval;
  // A late player does not try to catch up with a burst of frames.
  const auto now = std::chrono::steady_clock::now();
  if (next_frame_ < now)
    next_frame_ = now;
  lock->unlock();
  ShowFrameAt(next, generation);
  lock->lock();
}

bool MediaPlayer::EnsureSegment(size_t index, FetchResult* failure) {
  if (segments_.count(index))
    return true;
  FetchResult fetched;
  FetchUrl(media_.segments[index].url, &abort_, &fetched);
  if (fetched.aborted || fetched.error_type != 0) {
    *failure = fetched;
    return false;
  }
  SegmentData data;
  data.bytes = std::move(fetched.body);
  if (!SplitMjpeg(data.bytes, &data.frames)) {
    failure->error_type = JW_ERROR_MEDIA;
    failure->error_code = AVERROR_INVALIDDATA;
    failure->message = "no pictures in the segment";
    return false;
  }
  segments_[index] = std::move(data);
  return true;
}

bool MediaPlayer::ShowFrameAt(double position_ms, uint64_t generation) {
  const size_t index = SegmentAt(position_ms);
  FetchResult failure;
  if (!EnsureSegment(index, &failure)) {
    if (!failure.aborted)
      Fail(failure, generation);
    return false;
  }
  // Read one segment ahead, so that the playable position runs ahead of the
  // position as the page expects.
  if (index + 1 < media_.segments.size() && !EnsureSegment(index + 1, &failure) &&
      failure.aborted)
    return false;
  while (!segments_.empty() && segments_.begin()->first + kSegmentsKeptBehind < index)
    segments_.erase(segments_.begin());
  PublishPlayable(position_ms);

  const SegmentData& data = segments_[index];
  const double offset = position_ms - static_cast<double>(media_.segments[index].start_ms);
  size_t frame = static_cast<size_t>(std::max(0.0, std::floor(offset * media_.frame_rate / 1000.0 + 1e-3)));
  frame = std::min(frame, data.frames.size() - 1);
  bool ok = true;
  Deliver(reinterpret_cast<const uint8_t*>(data.bytes.data()) + data.frames[frame].first,
          data.frames[frame].second, static_cast<int64_t>(position_ms), static_cast<int>(frame),
          &ok);
  if (!ok) {
    failure = FetchResult();
    failure.error_type = JW_ERROR_MEDIA;
    failure.error_code = AVERROR_INVALIDDATA;
    failure.message = "undecodable picture";
    Fail(failure, generation);
    return false;
  }
  return true;
}

void MediaPlayer::PublishPlayable(double position_ms) {
  double fetched_end = 0;
  for (size_t i = SegmentAt(position_ms); i < media_.segments.size() && segments_.count(i); ++i)
    fetched_end = static_cast<double>(media_.segments[i].start_ms + media_.segments[i].duration_ms);
  std::lock_guard<std::mutex> lock(mutex_);
  playable_ms_ = static_cast<int64_t>(std::min(position_ms + kReadAheadMs, fetched_end));
}

void MediaPlayer::Deliver(const uint8_t* jpeg,
                          size_t size,
                          int64_t pts,
                          int frame_number,
                          bool* ok) {
  int width = 0;
  int height = 0;
  if (platform::base::DecodeJpeg(jpeg, size, &rgb_, &width, &height) != platform::base::kJpegOk ||
      width < 2 || height < 2 || width > kMaxPictureSide || height > kMaxPictureSide) {
    *ok = false;
    return;
  }
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  i420_.resize(static_cast<size_t>(width) * height + 2u * chroma_width * chroma_height);
  uint8_t* y = i420_.data();
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(chroma_width) * chroma_height;
  libyuv::RAWToI420(rgb_.data(), width * 3, y, width, u, chroma_width, v, chroma_width, width,
                    height);
  JWVideoCallback callback;
  void* context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = video_callback_;
    context = video_context_;
  }
  if (!callback)
    return;
  uint8_t* planes[3] = {y, u, v};
  int strides[3] = {width, chroma_width, chroma_width};
  callback(this, planes, strides, width, height, pts, frame_number, 0, 0, 0, 0, context);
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
