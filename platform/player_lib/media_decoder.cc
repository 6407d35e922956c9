#include "platform/player_lib/media_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/player_lib/audio_output.h"

#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

void LogFromFfmpeg(void* context, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_WARNING)
    return;
  char line[512];
  int prefix = 1;
  av_log_format_line2(context, level, format, arguments, line, sizeof(line), &prefix);
  LibraryState::Get().Diagnostic(line);
}

// Media read from memory opens nothing else: a playlist, a concat list or a
// manifest among the bytes must not make FFmpeg fetch other files or URLs
// past the library's own transport (and its TLS settings).
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The containers lesson media come in; FFmpeg probes among these only.
constexpr char kDemuxers[] = "mov,mp4,m4a,3gp,3g2,mj2,mpegts,mjpeg,jpeg_pipe,matroska,webm,flv,avi,aac,mp3,h264";

bool IsIndexed(const AVFormatContext* format) {
  return format->iformat && std::strstr(format->iformat->name, "mp4") != nullptr;
}

bool HoldsPictureMarker(const std::string& bytes, size_t from, size_t end) {
  for (size_t i = from; i + 1 < end; ++i) {
    if (static_cast<uint8_t>(bytes[i]) == 0xFF &&
        (static_cast<uint8_t>(bytes[i + 1]) == 0xD9 || static_cast<uint8_t>(bytes[i + 1]) == 0xD8))
      return true;
  }
  return false;
}

// Concatenated JPEG pictures (raw MJPEG) whose segments hold the bytes of a
// start or end marker (in a comment, an application segment, a quantisation
// table): FFmpeg's guess of the container counts those bytes wherever they
// stand, takes such a stream for no media at all, and refused it as "not a
// media file". The segments are walked by their lengths: |*pictures| tells
// that the bytes are such pictures and nothing else, so that the MJPEG reader
// is named instead of guessed (its parser walks the segments by their
// lengths too). Comment and application segments holding a marker are left
// out (the decoder needs none of them). Anything but well-formed pictures
// leaves the bytes as they are, for FFmpeg to judge.
std::shared_ptr<const std::string> WithoutMarkersInSegments(
    std::shared_ptr<const std::string> bytes, bool* pictures) {
  *pictures = false;
  const std::string& in = *bytes;
  const size_t size = in.size();
  auto at = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
  if (size < 4 || at(0) != 0xFF || at(1) != 0xD8)
    return bytes;
  std::string out;
  bool dropped = false;
  size_t pos = 0;
  while (pos < size) {
    if (pos + 1 >= size || at(pos) != 0xFF || at(pos + 1) != 0xD8)
      return bytes;
    out.append(in, pos, 2);
    pos += 2;
    bool ended = false;
    while (!ended) {
      while (pos + 1 < size && at(pos) == 0xFF && at(pos + 1) == 0xFF)
        ++pos;  // fill bytes
      if (pos + 1 >= size || at(pos) != 0xFF)
        return bytes;
      const uint8_t marker = at(pos + 1);
      if (marker == 0xD9) {
        out.append(in, pos, 2);
        pos += 2;
        ended = true;
        continue;
      }
      if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
        out.append(in, pos, 2);
        pos += 2;
        continue;
      }
      if (pos + 3 >= size)
        return bytes;
      const size_t length = (static_cast<size_t>(at(pos + 2)) << 8) | at(pos + 3);
      if (length < 2 || pos + 2 + length > size)
        return bytes;
      const size_t end = pos + 2 + length;
      const bool droppable = marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
      if (droppable && HoldsPictureMarker(in, pos + 4, end)) {
        dropped = true;
      } else {
        out.append(in, pos, end - pos);
      }
      pos = end;
      if (marker == 0xDA) {
        // The coded data runs to the next marker other than a stuffed FF 00
        // or a restart marker.
        const size_t data = pos;
        while (pos + 1 < size && !(at(pos) == 0xFF && at(pos + 1) != 0x00 &&
                                   !(at(pos + 1) >= 0xD0 && at(pos + 1) <= 0xD7)))
          ++pos;
        if (pos + 1 >= size)
          return bytes;
        out.append(in, data, pos - data);
      }
    }
  }
  *pictures = true;
  if (!dropped)
    return bytes;
  return std::make_shared<const std::string>(std::move(out));
}

}  // namespace

int ReadBytes(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<MediaDecoder*>(opaque);
  const int64_t total = static_cast<int64_t>(self->bytes_->size());
  if (self->read_offset_ >= total)
    return AVERROR_EOF;
  const int count = static_cast<int>(std::min<int64_t>(size, total - self->read_offset_));
  std::memcpy(buffer, self->bytes_->data() + self->read_offset_, static_cast<size_t>(count));
  self->read_offset_ += count;
  return count;
}

int64_t SeekBytes(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<MediaDecoder*>(opaque);
  const int64_t total = static_cast<int64_t>(self->bytes_->size());
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE)
    return total;
  int64_t target = offset;
  if (whence == SEEK_CUR)
    target = self->read_offset_ + offset;
  else if (whence == SEEK_END)
    target = total + offset;
  else if (whence != SEEK_SET)
    return AVERROR(EINVAL);
  if (target < 0 || target > total)
    return AVERROR(EINVAL);
  self->read_offset_ = target;
  return target;
}

void RouteFfmpegLog() {
  static const bool routed = [] {
    av_log_set_callback(&LogFromFfmpeg);
    return true;
  }();
  (void)routed;
}

MediaDecoder::MediaDecoder() {
  RouteFfmpegLog();
}

MediaDecoder::~MediaDecoder() {
  CloseInput();
  sws_freeContext(scaler_);
}

void MediaDecoder::CloseInput(bool keep_audio) {
  avcodec_free_context(&video_codec_);
  if (!keep_audio) {
    avcodec_free_context(&audio_codec_);
    swr_free(&resampler_);
    av_frame_free(&audio_frame_);
  }
  audio_stream_ = -1;
  audio_.clear();
  audio_first_ms_ = kUnknownTime;
  if (format_)
    avformat_close_input(&format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  video_stream_ = -1;
  first_pts_ = INT64_MIN;
  frames_out_ = 0;
  input_ended_ = false;
}

int MediaDecoder::Open(std::shared_ptr<const std::string> bytes,
                       double frame_rate_hint,
                       bool with_audio) {
  continue_sound_ = false;
  CloseInput();
  with_audio_ = with_audio;
  audio_only_ = false;
  bytes_ = std::move(bytes);
  if (!bytes_ || bytes_->empty()) {
    last_error_ = "empty media";
    return kInvalid;
  }
  bytes_ = WithoutMarkersInSegments(std::move(bytes_), &mjpeg_pictures_);
  frame_rate_hint_ = frame_rate_hint > 0 ? frame_rate_hint : 25.0;
  return OpenInput();
}

int MediaDecoder::OpenInput() {
  CloseInput(continue_sound_);
  read_offset_ = 0;
  read_since_open_ = false;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) {
    last_error_ = "out of memory";
    return kInvalid;
  }
  io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, this, &ReadBytes, nullptr, &SeekBytes);
  if (!io_) {
    av_free(buffer);
    last_error_ = "out of memory";
    return kInvalid;
  }
  format_ = avformat_alloc_context();
  if (!format_) {
    last_error_ = "out of memory";
    return kInvalid;
  }
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->io_open = &RefuseNestedOpen;
  format_->format_whitelist = av_strdup(kDemuxers);
  format_->protocol_whitelist = av_strdup("");
  AVDictionary* options = nullptr;
  char rate[32];
  std::snprintf(rate, sizeof(rate), "%.3f", frame_rate_hint_);
  av_dict_set(&options, "framerate", rate, 0);
  const AVInputFormat* named = mjpeg_pictures_ ? av_find_input_format("mjpeg") : nullptr;
  int result = avformat_open_input(&format_, nullptr, named, &options);
  av_dict_free(&options);
  if (result < 0) {
    format_ = nullptr;  // freed by avformat_open_input
    last_error_ = "not a media file";
    return kInvalid;
  }
  // The decoders that avformat_find_stream_info opens get the picture bound too: they decode
  // the first pictures to learn their format.
  std::vector<AVDictionary*> stream_options(format_->nb_streams, nullptr);
  for (AVDictionary*& each : stream_options)
    av_dict_set_int(&each, "max_pixels", kMaxPicturePixels, 0);
  result = avformat_find_stream_info(format_, stream_options.data());
  for (AVDictionary*& each : stream_options)
    av_dict_free(&each);
  if (result < 0) {
    last_error_ = "unreadable media";
    return kInvalid;
  }
  const AVCodec* codec = nullptr;
  video_stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (video_stream_ < 0 || !codec) {
    last_error_ = "no pictures in the file";
    return kInvalid;
  }
  AVStream* stream = format_->streams[video_stream_];
  if (with_audio_ || audio_only_)
    OpenAudio();
  if (audio_only_) {
    if (!audio_codec_) {
      last_error_ = "no sound";
      return kInvalid;
    }
    if (stream->start_time != AV_NOPTS_VALUE)
      first_pts_ = stream->start_time;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (static_cast<int>(i) != audio_stream_)
        format_->streams[i]->discard = AVDISCARD_ALL;
    }
    packet_ = av_packet_alloc();
    return packet_ ? kOk : kInvalid;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (static_cast<int>(i) != video_stream_ && static_cast<int>(i) != audio_stream_)
      format_->streams[i]->discard = AVDISCARD_ALL;
  }
  if (stream->codecpar->width > kMaxPictureSide || stream->codecpar->height > kMaxPictureSide) {
    last_error_ = "picture too large";
    return kInvalid;
  }
  video_codec_ = avcodec_alloc_context3(codec);
  if (!video_codec_ || avcodec_parameters_to_context(video_codec_, stream->codecpar) < 0) {
    last_error_ = "no decoder";
    return kInvalid;
  }
  // Damaged pictures fail instead of showing garbage; one thread, as the
  // player runs one thread per player.
  video_codec_->err_recognition |= AV_EF_EXPLODE;
  video_codec_->thread_count = 1;
  video_codec_->max_pixels = kMaxPicturePixels;
  if (avcodec_open2(video_codec_, codec, nullptr) < 0) {
    last_error_ = "no decoder";
    return kInvalid;
  }
  const AVRational rate_q = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate
                                                           : stream->r_frame_rate;
  frame_rate_ = rate_q.num > 0 && rate_q.den > 0 ? av_q2d(rate_q) : frame_rate_hint_;
  if (!(frame_rate_ >= 1 && frame_rate_ <= 240))
    frame_rate_ = frame_rate_hint_;
  if (stream->start_time != AV_NOPTS_VALUE)
    first_pts_ = stream->start_time;
  ResetTimeline(&timeline_);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!frame_ || !packet_) {
    last_error_ = "out of memory";
    return kInvalid;
  }
  return kOk;
}

bool MediaDecoder::StampsMayJump() const {
  return !IsIndexed(format_);
}

void MediaDecoder::ResetTimeline(PictureTimeline* timeline) const {
  const AVRational base = format_->streams[video_stream_]->time_base;
  const AVRational frame = av_inv_q(av_d2q(frame_rate_, 100000));
  timeline->Reset(av_rescale_q(1, frame, base),
                  av_rescale_q(PictureTimeline::kMaxStampGapMs, AVRational{1, 1000}, base));
}

int64_t MediaDecoder::VideoTimeMs(int64_t pts) const {
  const AVRational base = format_->streams[video_stream_]->time_base;
  return av_rescale_q(pts - (first_pts_ == INT64_MIN ? 0 : first_pts_), base, AVRational{1, 1000});
}

int MediaDecoder::Scan(MediaScan* scan) {
  *scan = MediaScan();
  if (!format_)
    return kInvalid;
  int64_t first = INT64_MAX;
  int64_t end = INT64_MIN;
  std::vector<int64_t> keys;
  int64_t count = 0;
  const AVRational base = format_->streams[video_stream_]->time_base;
  int64_t index = 0;
  read_since_open_ = true;
  const bool may_jump = StampsMayJump();
  PictureTimeline timeline;
  ResetTimeline(&timeline);
  while (av_read_frame(format_, packet_) >= 0) {
    if (packet_->stream_index == video_stream_) {
      int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
      int64_t duration = packet_->duration;
      if (pts == AV_NOPTS_VALUE) {
        // Raw streams: the frame rate gives the times.
        pts = av_rescale_q(index, av_inv_q(av_d2q(frame_rate_, 100000)), base);
      } else if (may_jump) {
        pts = timeline.Place(pts);
      }
      if (duration <= 0)
        duration = av_rescale_q(1, av_inv_q(av_d2q(frame_rate_, 100000)), base);
      first = std::min(first, pts);
      end = std::max(end, pts + duration);
      if (packet_->flags & AV_PKT_FLAG_KEY)
        keys.push_back(pts);
      ++count;
      ++index;
    }
    av_packet_unref(packet_);
  }
  if (count == 0) {
    last_error_ = "no pictures in the file";
    return kInvalid;
  }
  scan->frame_count = count;
  scan->frame_rate = frame_rate_;
  scan->duration_ms = av_rescale_q(end - first, base, AVRational{1, 1000});
  std::sort(keys.begin(), keys.end());
  for (int64_t key : keys)
    scan->key_frames_ms.push_back(av_rescale_q(key - first, base, AVRational{1, 1000}));
  return kOk;
}

int MediaDecoder::SeekTo(int64_t time_ms) {
  if (!format_)
    return kInvalid;
  if (time_ms > 0 && IsIndexed(format_)) {
    const AVRational base = format_->streams[video_stream_]->time_base;
    const int64_t target =
        av_rescale_q(time_ms, AVRational{1, 1000}, base) + (first_pts_ == INT64_MIN ? 0 : first_pts_);
    if (av_seek_frame(format_, video_stream_, target, AVSEEK_FLAG_BACKWARD) >= 0) {
      read_since_open_ = true;  // no longer at the start
      avcodec_flush_buffers(video_codec_);
      if (audio_codec_)
        avcodec_flush_buffers(audio_codec_);
      audio_.clear();
      audio_first_ms_ = kUnknownTime;
      input_ended_ = false;
      return kOk;
    }
  }
  // Short segments and raw streams: from the start again, where a decoder
  // that has read nothing since it was opened already is (opening again is
  // most of the cost of a seek into a segment).
  if (!read_since_open_)
    return kOk;
  const int64_t first = first_pts_;
  continue_sound_ = false;
  const int result = OpenInput();
  if (result == kOk && first_pts_ == INT64_MIN)
    first_pts_ = first;
  return result;
}

int MediaDecoder::NextPicture(DecodedPicture* picture) {
  if (!format_ || !video_codec_)
    return kInvalid;
  for (int packets = 0; packets < kMaxPacketsPerPicture; ++packets) {
    const int received = avcodec_receive_frame(video_codec_, frame_);
    if (received == 0) {
      const int result = ConvertPicture(picture);
      av_frame_unref(frame_);
      ++frames_out_;
      return result;
    }
    if (received == AVERROR_EOF) {
      // Nothing more is decoded from this input (a seek starts afresh), so
      // the reference pictures are let go: the last pictures held by the
      // player are then its own.
      avcodec_flush_buffers(video_codec_);
      return kEnd;
    }
    if (received != AVERROR(EAGAIN)) {
      last_error_ = "undecodable picture";
      return kInvalid;
    }
    if (input_ended_) {
      // Drained and still nothing: the end.
      return kEnd;
    }
    read_since_open_ = true;
    const int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF || read == AVERROR(EIO) || (read < 0 && avio_feof(format_->pb))) {
      input_ended_ = true;
      avcodec_send_packet(video_codec_, nullptr);
      continue;
    }
    if (read < 0) {
      last_error_ = "unreadable media";
      return kInvalid;
    }
    if (packet_->stream_index != video_stream_) {
      if (packet_->stream_index == audio_stream_)
        DecodeAudio(packet_);
      av_packet_unref(packet_);
      continue;
    }
    const int sent = avcodec_send_packet(video_codec_, packet_);
    av_packet_unref(packet_);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      last_error_ = "undecodable picture";
      return kInvalid;
    }
  }
  last_error_ = "no picture in the data";
  return kInvalid;
}

bool DecodedPicture::ReleasedByDecoder() const {
  // Every buffer of the frame referenced once, by this picture alone.
  return frame && av_frame_is_writable(frame.get());
}

int MediaDecoder::ConvertPicture(DecodedPicture* picture) {
  const int width = frame_->width;
  const int height = frame_->height;
  if (width < 2 || height < 2 || width > kMaxPictureSide || height > kMaxPictureSide) {
    last_error_ = "bad picture size";
    return kInvalid;
  }
  int64_t pts = frame_->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE)
    pts = frame_->pts;
  if (pts != AV_NOPTS_VALUE && StampsMayJump())
    pts = timeline_.Place(pts);
  if (pts == AV_NOPTS_VALUE || first_pts_ == INT64_MIN) {
    if (pts != AV_NOPTS_VALUE && first_pts_ == INT64_MIN)
      first_pts_ = pts;
    picture->time_ms = pts == AV_NOPTS_VALUE
                           ? static_cast<int64_t>(std::llround(frames_out_ * 1000.0 / frame_rate_))
                           : 0;
  } else {
    picture->time_ms = VideoTimeMs(pts);
  }
  picture->key = frame_->key_frame != 0;
  picture->width = width;
  picture->height = height;
  std::shared_ptr<AVFrame> out(av_frame_alloc(), [](AVFrame* frame) { av_frame_free(&frame); });
  if (!out) {
    last_error_ = "out of memory";
    return kInvalid;
  }
  const AVPixelFormat format = static_cast<AVPixelFormat>(frame_->format);
  if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
    av_frame_move_ref(out.get(), frame_);  // the decoder's own buffers, held
  } else {
    scaler_ = sws_getCachedContext(scaler_, width, height, format, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    out->format = AV_PIX_FMT_YUV420P;
    out->width = width;
    out->height = height;
    if (!scaler_ || av_frame_get_buffer(out.get(), 0) < 0) {
      last_error_ = "unsupported picture format";
      return kInvalid;
    }
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, height, out->data, out->linesize);
  }
  for (int i = 0; i < 3; ++i) {
    picture->planes[i] = out->data[i];
    picture->strides[i] = out->linesize[i];
  }
  picture->frame = std::move(out);
  return kOk;
}

}  // namespace kxplayer
