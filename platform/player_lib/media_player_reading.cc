// The player's reading: loading a file or playlist, reading a live playlist
// again, fetching segments, and what of them is playable.
#include "platform/player_lib/media_player.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

// What the player reads ahead of the position, as GetPlayablePosition tells.
constexpr double kReadAheadMs = 1000.0;
// A live playlist that names no target duration is read again this often.
constexpr int64_t kDefaultReloadMs = 2000;
constexpr int64_t kMinReloadMs = 500;
constexpr int64_t kMaxReloadMs = 30000;
// A live playlist that has not grown for this many target durations while the
// player waits at its end has stopped: the player reports a time-out.
constexpr int kLiveStallTargets = 3;
// A segment's pictures whose time stamps span more than this beyond what
// their count lasts at the frame rate (or less) had their stamps jumped
// within the segment: its length is then what its pictures last.
constexpr int64_t kMaxStampedLengthSlackMs = 1000;

}  // namespace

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
    const auto now = std::chrono::steady_clock::now();
    next_frame_ = now + FrameInterval();
    StartWallClock(position_ms_, now);
    sound_start_given_up_ = false;
    StartSoundAtPosition(lock);
    return;
  }
  lock->unlock();
  ReportState(JW_PLAYER_PAUSED);
  lock->lock();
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

bool MediaPlayer::EnsureSegment(size_t index, FetchResult* failure) {
  if (segments_.count(index))
    return true;
  std::string bytes;
  if (!FetchSegment(media_, index, &abort_, &bytes, failure))
    return false;
  segments_[index] = std::make_shared<const std::string>(std::move(bytes));
  TakeSegmentLength(index);
  return true;
}

void MediaPlayer::TakeSegmentLength(size_t index) {
  if (!media_.playlist)
    return;
  MediaDecoder scanner;
  MediaScan scan;
  if (scanner.Open(segments_[index], media_.frame_rate) != MediaDecoder::kOk ||
      scanner.Scan(&scan) != MediaDecoder::kOk || scan.frame_count <= 0)
    return;  // the playlist's figure stands; the pictures show the failure
  const double rate = scan.frame_rate > 0 ? scan.frame_rate : media_.frame_rate;
  const int64_t counted = std::llround(static_cast<double>(scan.frame_count) * 1000.0 / rate);
  int64_t length = scan.duration_ms;
  if (length <= 0 || std::llabs(length - counted) > kMaxStampedLengthSlackMs)
    length = counted;
  Segment& segment = media_.segments[index];
  const int64_t change = length - segment.duration_ms;
  if (change == 0)
    return;
  segment.duration_ms = length;
  for (size_t i = index + 1; i < media_.segments.size(); ++i)
    media_.segments[i].start_ms += change;
  media_.duration_ms += change;
  std::lock_guard<std::mutex> lock(mutex_);
  duration_ms_ = media_.duration_ms;
  if (media_.frame_count <= 0) {
    frame_count_ = static_cast<int>(std::min<int64_t>(
        std::llround(static_cast<double>(media_.duration_ms) * media_.frame_rate / 1000.0),
        INT32_MAX));
  }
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

void MediaPlayer::PublishPlayable(double position_ms) {
  double fetched_end = 0;
  for (size_t i = SegmentAt(position_ms); i < media_.segments.size() && segments_.count(i); ++i)
    fetched_end = static_cast<double>(media_.segments[i].start_ms + media_.segments[i].duration_ms);
  std::lock_guard<std::mutex> lock(mutex_);
  playable_ms_ = static_cast<int64_t>(std::min(position_ms + kReadAheadMs, fetched_end));
}

}  // namespace kxplayer
