// The player's pictures: positioning the decoder, decoding ahead within
// bounds, and handing each picture to the video callback.
#include "platform/player_lib/media_player.h"

#include <algorithm>
#include <cstring>

#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

// A jump further than this ahead within one file seeks instead of decoding
// every picture on the way.
constexpr double kDecodeForwardMs = 3000.0;
// Pictures decoded ahead of the one shown, at most: enough for the decoder to
// let go of a picture before it is shown (H.264 keeps up to 16 for reference),
// within a memory bound for large pictures. A picture still held by the
// decoder goes out as a copy, which for 1080p costs about a sixth of its
// decoding. With B pictures the decoder lets go of nearly every 1080p picture
// three pictures later, so the bound holds five (four past the one shown, and
// one for a picture let go of a little later): at 8 MiB, two, seven pictures
// in eight went out as copies and the library decoded at 0.87-0.89 of a bare
// decode loop; at 16 MiB, at 0.89-0.93. Pictures held much further ahead are
// written and read back from memory rather than the caches, and cost more
// than the copy they spare.
constexpr size_t kMaxPicturesAhead = 16;
constexpr size_t kMaxBytesAhead = 16u << 20;
// Segments kept behind the one that plays.
constexpr size_t kSegmentsKeptBehind = 1;

void MediaFailureFor(const std::string& message, FetchResult* failure) {
  failure->error_type = JW_ERROR_MEDIA;
  failure->error_code = AVERROR_INVALIDDATA;
  failure->message = message.empty() ? "undecodable media" : message;
}

}  // namespace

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

}  // namespace kxplayer
