// The decoder's sound: opening a file's sound alone (going on from the last
// segment's), decoding it to 48 kHz stereo and handing it over with its time.
#include "platform/player_lib/media_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "platform/player_lib/audio_output.h"
#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

// Sound kept for the caller beyond this is dropped, oldest first.
constexpr size_t kMaxHeldSamples = kAudioRate * kAudioChannels * 10;

}  // namespace

int MediaDecoder::OpenAudioOnly(std::shared_ptr<const std::string> bytes, bool continue_sound) {
  continue_sound_ = continue_sound && audio_codec_ != nullptr && audio_only_;
  CloseInput(continue_sound_);
  bytes_ = std::move(bytes);
  mjpeg_pictures_ = false;  // pictures alone have no sound: FFmpeg judges the bytes
  with_audio_ = false;
  audio_only_ = true;
  const int result = !bytes_ || bytes_->empty() ? kInvalid : OpenInput();
  continue_sound_ = false;
  return result;
}

int MediaDecoder::NextAudio(std::vector<int16_t>* samples, int64_t* first_ms, double* stream_ms) {
  samples->clear();
  *first_ms = -1;
  if (!format_ || !audio_codec_)
    return kInvalid;
  read_since_open_ = true;
  for (int packets = 0; packets < kMaxPacketsPerPicture; ++packets) {
    const int read = av_read_frame(format_, packet_);
    if (read < 0)
      return kEnd;
    if (packet_->stream_index == audio_stream_)
      DecodeAudio(packet_);
    av_packet_unref(packet_);
    if (!audio_.empty()) {
      TakeAudio(samples, first_ms, stream_ms);
      if (!samples->empty())
        return kOk;
    }
  }
  return kEnd;
}

void MediaDecoder::OpenAudio() {
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, video_stream_, &codec, 0);
  kept_audio_ = false;
  if (audio_codec_) {
    // Kept from the segment before: it goes on when this one's sound is
    // coded alike, else a decoder is made afresh.
    const AVCodecParameters* parameters =
        stream >= 0 ? format_->streams[stream]->codecpar : nullptr;
    if (parameters && codec && parameters->codec_id == audio_codec_->codec_id &&
        parameters->sample_rate == audio_codec_->sample_rate &&
        parameters->ch_layout.nb_channels == audio_codec_->ch_layout.nb_channels) {
      audio_stream_ = stream;
      kept_audio_ = true;
      return;
    }
    avcodec_free_context(&audio_codec_);
    swr_free(&resampler_);
    av_frame_free(&audio_frame_);
  }
  if (stream < 0 || !codec)
    return;  // a silent file
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, kAudioChannels);
  if (!context || avcodec_parameters_to_context(context, format_->streams[stream]->codecpar) < 0 ||
      avcodec_open2(context, codec, nullptr) < 0 ||
      swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, kAudioRate, &context->ch_layout,
                          context->sample_fmt, context->sample_rate, 0, nullptr) < 0 ||
      swr_init(resampler_) < 0) {
    // Sound that cannot be decoded leaves the pictures playing.
    LibraryState::Get().Diagnostic("sound not decodable; playing pictures only");
    avcodec_free_context(&context);
    swr_free(&resampler_);
    return;
  }
  audio_codec_ = context;
  audio_stream_ = stream;
  audio_frame_ = av_frame_alloc();
}

void MediaDecoder::DecodeAudio(AVPacket* packet) {
  if (!audio_codec_ || !audio_frame_)
    return;
  if (kept_audio_) {
    // The demuxer marks the start of each file's sound as the coder's lead-in
    // to be skipped; in a segment that continues the sound it is none.
    size_t size = 0;
    uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (skip)
      std::memset(skip, 0, size);
  }
  if (avcodec_send_packet(audio_codec_, packet) < 0)
    return;
  const AVRational base = format_->streams[audio_stream_]->time_base;
  const AVRational video_base = format_->streams[video_stream_]->time_base;
  while (avcodec_receive_frame(audio_codec_, audio_frame_) == 0) {
    if (audio_.empty() && audio_frame_->pts != AV_NOPTS_VALUE && first_pts_ != INT64_MIN) {
      audio_first_stream_ms_ = static_cast<double>(audio_frame_->pts) * av_q2d(base) * 1000.0;
      audio_first_ms_ = static_cast<int64_t>(std::llround(
          audio_first_stream_ms_ - static_cast<double>(first_pts_) * av_q2d(video_base) * 1000.0));
    }
    const int capacity = swr_get_out_samples(resampler_, audio_frame_->nb_samples);
    if (capacity > 0) {
      const size_t offset = audio_.size();
      audio_.resize(offset + static_cast<size_t>(capacity) * kAudioChannels);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(audio_.data() + offset)};
      const int converted = swr_convert(resampler_, out, capacity,
                                        const_cast<const uint8_t**>(audio_frame_->extended_data),
                                        audio_frame_->nb_samples);
      audio_.resize(offset + static_cast<size_t>(std::max(0, converted)) * kAudioChannels);
    }
    av_frame_unref(audio_frame_);
  }
  if (audio_.size() > kMaxHeldSamples) {
    const size_t drop = audio_.size() - kMaxHeldSamples;
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(drop));
    if (audio_first_ms_ != kUnknownTime) {
      const double dropped_ms = static_cast<double>(drop / kAudioChannels) * 1000.0 / kAudioRate;
      audio_first_ms_ += static_cast<int64_t>(dropped_ms);
      audio_first_stream_ms_ += dropped_ms;
    }
  }
}

void MediaDecoder::TakeAudio(std::vector<int16_t>* samples, int64_t* first_ms, double* stream_ms) {
  samples->clear();
  if (audio_first_ms_ == kUnknownTime) {
    audio_.clear();
    *first_ms = -1;
    return;
  }
  samples->swap(audio_);
  *first_ms = audio_first_ms_;
  if (stream_ms)
    *stream_ms = audio_first_stream_ms_;
  audio_first_ms_ = kUnknownTime;
}

}  // namespace kxplayer
