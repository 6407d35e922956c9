// One media file in memory (a whole file, or an HLS segment with its
// initialisation section in front) demuxed and decoded by FFmpeg: the video
// frames in presentation order with their times, the key frames, and the
// sound as interleaved 16-bit samples.
#ifndef PLATFORM_PLAYER_LIB_MEDIA_DECODER_H_
#define PLATFORM_PLAYER_LIB_MEDIA_DECODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/player_lib/picture_timeline.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct SwsContext;
struct SwrContext;

namespace kxplayer {

// Bounds against hostile media.
constexpr int kMaxPictureSide = 4096;
// The most pixels a picture may have, given to the decoder itself: it sizes a picture's buffers
// from the header before any picture reaches the side check, and a header a stream changes in
// the middle (or the first one, decoded while the stream is looked at) may claim anything.
constexpr int64_t kMaxPicturePixels = int64_t{kMaxPictureSide} * kMaxPictureSide;

// What a demux-only scan of a file found.
struct MediaScan {
  // From the first frame to the end of the last, on the file's timeline
  // (PictureTimeline).
  int64_t duration_ms = 0;
  int64_t frame_count = 0;
  double frame_rate = 0;     // 0 when the file does not say
  std::vector<int64_t> key_frames_ms;  // relative to the first frame
};

// A decoded picture, I420; it holds its frame (no copy of the pixels).
struct DecodedPicture {
  std::shared_ptr<AVFrame> frame;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  int width = 0;
  int height = 0;
  // Relative to the first frame of the file, on its timeline: stamps that
  // jump within the file are re-based (PictureTimeline).
  int64_t time_ms = 0;
  bool key = false;

  // True when the decoder keeps no reference to the pixels: it will neither
  // predict a later picture from them nor write them again, so they may be
  // handed to a caller that writes into them.
  bool ReleasedByDecoder() const;
};

class MediaDecoder {
 public:
  // Result codes (the player maps them to its error records).
  static constexpr int kOk = 0;
  static constexpr int kEnd = 1;
  static constexpr int kInvalid = -1;

  MediaDecoder();
  ~MediaDecoder();
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  // Opens |bytes| (kept by the decoder). |frame_rate_hint| names the rate of
  // streams that carry none (raw MJPEG). |with_audio| decodes the sound too
  // (AAC or whatever FFmpeg reads), resampled to 48 kHz stereo s16.
  int Open(std::shared_ptr<const std::string> bytes, double frame_rate_hint,
           bool with_audio = false);
  // Sound only (the pictures are skipped unread): the next decoded samples
  // and the time of the first; kEnd at the end of the file. With
  // |continue_sound| the bytes are the next segment of the same stream: the
  // sound decoder goes on with the state it had (a decoder opened afresh
  // makes its first piece of sound from half of what it needs, a fade with
  // a fault in it), when the new segment's sound is coded alike.
  int OpenAudioOnly(std::shared_ptr<const std::string> bytes, bool continue_sound = false);
  // |first_ms| is relative to the first picture of the file and may be
  // below 0 (a segment's sound starts before its first picture);
  // |stream_ms|, when given, is the same time on the stream's own clock,
  // which runs on from segment to segment.
  int NextAudio(std::vector<int16_t>* samples, int64_t* first_ms, double* stream_ms = nullptr);
  // Demux only: times, frames and key frames of the whole file. The decoder
  // is left at the end (its callers only scan; opening it again to decode
  // would cost as much as the scan).
  int Scan(MediaScan* scan);
  // The next picture in presentation order; kEnd after the last, when the
  // decoder has also let go of the pictures it kept for reference.
  int NextPicture(DecodedPicture* picture);
  // Back to the key frame at or before |time_ms| (relative to the first
  // frame); pictures before it are not returned again.
  int SeekTo(int64_t time_ms);

  // Sound decoded while reading pictures: interleaved samples and the time of
  // the first (relative to the first picture); taken by the caller. No
  // samples when their time is not known.
  void TakeAudio(std::vector<int16_t>* samples, int64_t* first_ms, double* stream_ms = nullptr);
  bool has_audio() const { return audio_codec_ != nullptr; }

  double frame_rate() const { return frame_rate_; }
  std::string last_error() const { return last_error_; }

 private:
  int OpenInput();
  // |keep_audio| keeps the sound decoder (and its resampler) for the next
  // input.
  void CloseInput(bool keep_audio = false);
  int ConvertPicture(DecodedPicture* picture);
  int64_t VideoTimeMs(int64_t pts) const;
  // Whether the pictures' stamps may jump within the file: not where they
  // come from an index (MP4), whose pictures may stand long by design.
  bool StampsMayJump() const;
  // A timeline in the video stream's units at its frame rate.
  void ResetTimeline(PictureTimeline* timeline) const;
  void OpenAudio();
  void DecodeAudio(AVPacket* packet);

  // Packets read for one picture (or piece of sound) before the file counts
  // as hostile.
  static constexpr int kMaxPacketsPerPicture = 10000;

  std::shared_ptr<const std::string> bytes_;
  int64_t read_offset_ = 0;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool with_audio_ = false;
  bool audio_only_ = false;
  int audio_stream_ = -1;
  AVCodecContext* audio_codec_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVFrame* audio_frame_ = nullptr;
  std::vector<int16_t> audio_;
  static constexpr int64_t kUnknownTime = INT64_MIN;
  int64_t audio_first_ms_ = kUnknownTime;
  double audio_first_stream_ms_ = 0;
  bool continue_sound_ = false;
  // The bytes are JPEG pictures end to end, walked by their segments' lengths.
  bool mjpeg_pictures_ = false;
  bool kept_audio_ = false;  // the sound decoder goes on from the last input
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int video_stream_ = -1;
  double frame_rate_hint_ = 25.0;
  double frame_rate_ = 25.0;
  int64_t first_pts_ = INT64_MIN;  // video stream time base
  int64_t frames_out_ = 0;
  bool input_ended_ = false;
  bool read_since_open_ = false;  // packets were read since the input opened
  std::string last_error_;
  // Decoded pictures placed on the file's timeline (streams that can jump).
  PictureTimeline timeline_;

  friend int ReadBytes(void* opaque, uint8_t* buffer, int size);
  friend int64_t SeekBytes(void* opaque, int64_t offset, int whence);
};

// Sends FFmpeg's own messages to the library's log instead of stderr.
void RouteFfmpegLog();

}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_MEDIA_DECODER_H_
