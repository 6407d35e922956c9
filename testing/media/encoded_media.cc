/*
 * Encodes numbered test pictures and a 440 Hz tone into MP4 or HLS files, hands them back as named
 * byte strings and puts them on a test server. MakeEncodedMedia() picks the muxer settings, lets
 * one Maker write into a scratch folder and reads the results back before the folder is removed.
 * Inside a Maker the order is fixed: streams, header, pictures with sound kept level, draining,
 * trailer. Two further helpers stand apart: one moves time stamps inside an MPEG-TS segment in
 * place, the other writes a master playlist.
 */
#include "testing/media/encoded_media.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "platform/test_pattern/test_pattern.h"
#include "testing/http/http_test_server.h"

namespace zarn_testing {

namespace {

// The fixed key of encrypted test streams (a test asset, never a product key).
constexpr char kTestKey[] = "0123456789abcdef";

std::string SourceName(int file_number) {
  return "test-media-file-" + std::to_string(file_number);
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream out;
  out << in.rdbuf();
  *bytes = out.str();
  return true;
}

// A folder removed with everything in it when the maker returns.
struct ScratchFolder {
  std::string path;
  // mkdtemp() fills in the pattern in place; path stays empty when it fails, which the user of the
  // folder must check.
  ScratchFolder() {
    char pattern[] = "/tmp/encoded-media-XXXXXX";
    if (mkdtemp(pattern))
      path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty())
      std::filesystem::remove_all(path, ignored);
  }
};

struct Encoder {
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  ~Encoder() { avcodec_free_context(&codec); }
};

// Good for one Run(). It keeps a reference to the options and a pointer to the error text, so both
// must outlive it.
class Maker {
 public:
  Maker(const EncodedMediaOptions& options, std::string* error)
      : options_(options), error_(error) {}
  // The output file is closed through format_, so that comes before freeing it. Muxers with
  // AVFMT_NOFILE, such as HLS, open their own files and leave nothing to close here.
  ~Maker() {
    if (format_) {
      if (format_->pb && !(format_->oformat->flags & AVFMT_NOFILE))
        avio_closep(&format_->pb);
      avformat_free_context(format_);
    }
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  // Stops at the first step that fails. avformat_write_header() takes the options it knows out of
  // the dictionary, and the caller frees what is left.
  bool Run(const char* muxer, const std::string& path, AVDictionary** options) {
    int result = avformat_alloc_output_context2(&format_, nullptr, muxer, path.c_str());
    if (result < 0 || !format_)
      return Fail("no muxer", result);
    if (!AddVideo() || (options_.audio && !AddAudio()))
      return false;
    if (!(format_->oformat->flags & AVFMT_NOFILE)) {
      result = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
      if (result < 0)
        return Fail("cannot write", result);
    }
    // Needs the streams in place, and may change their time bases, which is why Send() reads them
    // for each packet.
    result = avformat_write_header(format_, options);
    if (result < 0)
      return Fail("header", result);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    int64_t samples_sent = 0;
    for (int i = 0; i < options_.frame_count; ++i) {
      if (!EncodePicture(i))
        return false;
      // Sound up to the time of this picture.
      const int64_t due = static_cast<int64_t>(i + 1) * 48000 / options_.frame_rate;
      // A negative audio_frame_count gives sound under every picture; otherwise it stops after
      // that many pictures.
      const bool sounding =
          options_.audio && (options_.audio_frame_count < 0 || i < options_.audio_frame_count);
      // At 25 pictures a second the first picture makes 48000 / 25 = 1920 samples due, so two
      // frames of 1024 go out and samples_sent is 2048. The second, with 3840 due, adds two more.
      while (sounding && samples_sent < due) {
        if (!EncodeSound(samples_sent))
          return false;
        samples_sent += audio_.codec->frame_size;
      }
    }
    if (!Drain(&video_) || (options_.audio && !Drain(&audio_)))
      return false;
    result = av_write_trailer(format_);
    if (result < 0)
      return Fail("trailer", result);
    return true;
  }

 private:
  bool Fail(const std::string& what, int code) {
    *error_ = what + ": " + ErrorText(code);
    return false;
  }

  // Settings and flags go in before avcodec_open2(); the stream parameters are copied after it,
  // when the codec's header data exists.
  bool AddVideo() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
      return Fail("no libx264", AVERROR_ENCODER_NOT_FOUND);
    video_.codec = avcodec_alloc_context3(codec);
    video_.codec->width = options_.width;
    video_.codec->height = options_.height;
    video_.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    video_.codec->time_base = AVRational{1, options_.frame_rate};
    video_.codec->framerate = AVRational{options_.frame_rate, 1};
    // One key frame per segment: 2 seconds at 25 pictures a second give 50. Minimum and maximum
    // distance are equal and scenecut is off, so key frames fall where the HLS muxer is meant to
    // cut.
    const int gop = std::max(1, static_cast<int>(std::lround(options_.segment_seconds *
                                                             options_.frame_rate)));
    video_.codec->gop_size = gop;
    video_.codec->keyint_min = gop;
    video_.codec->thread_count = 1;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
      video_.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "preset", "veryfast", 0);
    av_dict_set(&settings, "crf", std::to_string(options_.crf).c_str(), 0);
    const std::string params =
        options_.b_frames > 0
            ? "scenecut=0:b-adapt=0:b-pyramid=none:bframes=" + std::to_string(options_.b_frames)
            : std::string("scenecut=0");
    av_dict_set(&settings, "x264-params", params.c_str(), 0);
    const int result = avcodec_open2(video_.codec, codec, &settings);
    av_dict_free(&settings);
    if (result < 0)
      return Fail("libx264", result);
    video_.stream = avformat_new_stream(format_, nullptr);
    video_.stream->time_base = video_.codec->time_base;
    video_.stream->avg_frame_rate = video_.codec->framerate;
    avcodec_parameters_from_context(video_.stream->codecpar, video_.codec);
    return true;
  }

  // The time base is one sample, so sound stamps are plain sample counts. Opening the codec sets
  // frame_size, by which Run() steps.
  bool AddAudio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
      return Fail("no AAC encoder", AVERROR_ENCODER_NOT_FOUND);
    audio_.codec = avcodec_alloc_context3(codec);
    audio_.codec->sample_rate = 48000;
    audio_.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&audio_.codec->ch_layout, 2);
    audio_.codec->bit_rate = 128000;
    audio_.codec->time_base = AVRational{1, 48000};
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
      audio_.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int result = avcodec_open2(audio_.codec, codec, nullptr);
    if (result < 0)
      return Fail("aac", result);
    audio_.stream = avformat_new_stream(format_, nullptr);
    audio_.stream->time_base = audio_.codec->time_base;
    avcodec_parameters_from_context(audio_.stream->codecpar, audio_.codec);
    return true;
  }

  // av_frame_unref() clears the fields too, so format and size are set again before a new buffer
  // is taken. The fresh buffer leaves pictures the encoder still holds untouched.
  bool EncodePicture(int index) {
    av_frame_unref(frame_);
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = options_.width;
    frame_->height = options_.height;
    if (av_frame_get_buffer(frame_, 0) < 0)
      return Fail("picture", AVERROR(ENOMEM));
    platform::test_pattern::PatternSpec spec;
    spec.source = SourceName(options_.file_number);
    spec.frame_number = static_cast<uint32_t>(index);
    spec.layout = platform::test_pattern::CodeLayout::kJpegSafe;
    if (!platform::test_pattern::DrawI420(spec, options_.width, options_.height, frame_->data[0],
                                          frame_->linesize[0], frame_->data[1],
                                          frame_->linesize[1], frame_->data[2],
                                          frame_->linesize[2])) {
      *error_ = "the picture cannot hold the code";
      return false;
    }
    frame_->pts = index;
    return Send(&video_, frame_);
  }

  // The sine runs on the absolute sample number, so the tone does not jump between frames.
  bool EncodeSound(int64_t first_sample) {
    av_frame_unref(frame_);
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = audio_.codec->frame_size;
    frame_->sample_rate = 48000;
    av_channel_layout_copy(&frame_->ch_layout, &audio_.codec->ch_layout);
    if (av_frame_get_buffer(frame_, 0) < 0)
      return Fail("sound", AVERROR(ENOMEM));
    for (int c = 0; c < 2; ++c) {
      auto* samples = reinterpret_cast<float*>(frame_->data[c]);
      for (int i = 0; i < frame_->nb_samples; ++i) {
        const int64_t n = first_sample + i;
        const int64_t beat = static_cast<int64_t>(options_.tone_beat_ms) * 48;
        // The sounding part of a beat grows over eight beats from 2/12 to 9/12, then starts over.
        // With tone_beat_ms at 120 a beat is 5760 samples: beat 0 sounds for 960 of them, beat 7
        // for 4320. A beat of 0 or less is tested first, which gives an unbroken tone and avoids
        // dividing by zero.
        const bool sounds = beat <= 0 || n % beat < beat * ((n / beat) % 8 + 2) / 12;
        samples[i] = sounds ? 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 *
                                                                 static_cast<double>(n) / 48000.0))
                            : 0.0f;
      }
    }
    frame_->pts = first_sample;
    return Send(&audio_, frame_);
  }

  // A null frame tells the encoder that no more follow; it accepts none afterwards.
  bool Drain(Encoder* encoder) { return Send(encoder, nullptr); }

  bool Send(Encoder* encoder, AVFrame* frame) {
    int result = avcodec_send_frame(encoder->codec, frame);
    if (result < 0)
      return Fail("encode", result);
    while (true) {
      result = avcodec_receive_packet(encoder->codec, packet_);
      // EAGAIN means the encoder wants more input, EOF that a drain is complete; both count as
      // success.
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
        return true;
      if (result < 0)
        return Fail("encode", result);
      // From the codec's unit to the stream's: picture 1 at 25 a second becomes 3600 where the
      // stream counts in 1/90000.
      av_packet_rescale_ts(packet_, encoder->codec->time_base, encoder->stream->time_base);
      packet_->stream_index = encoder->stream->index;
      result = av_interleaved_write_frame(format_, packet_);
      if (result < 0)
        return Fail("write", result);
    }
  }

  const EncodedMediaOptions& options_;
  std::string* error_;
  AVFormatContext* format_ = nullptr;
  Encoder video_;
  Encoder audio_;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace

bool MakeEncodedMedia(EncodedKind kind,
                      const std::string& name,
                      const EncodedMediaOptions& options,
                      EncodedMedia* media,
                      std::string* error) {
  media->files.clear();
  av_log_set_level(AV_LOG_ERROR);
  // Declared before the maker and so destroyed after it, when the output file is already closed.
  ScratchFolder scratch;
  if (scratch.path.empty()) {
    *error = "no scratch folder";
    return false;
  }
  const std::string folder = scratch.path + "/";
  Maker maker(options, error);
  if (kind == EncodedKind::kMp4) {
    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "movflags", "+faststart", 0);
    const bool made = maker.Run("mp4", folder + name + ".mp4", &settings);
    av_dict_free(&settings);
    std::string bytes;
    if (!made || !ReadFile(folder + name + ".mp4", &bytes))
      return false;
    media->files.emplace_back(name + ".mp4", std::move(bytes));
    return true;
  }
  const bool fmp4 = kind == EncodedKind::kHlsFmp4;
  AVDictionary* settings = nullptr;
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.3f", options.segment_seconds);
  av_dict_set(&settings, "hls_time", seconds, 0);
  av_dict_set(&settings, "hls_list_size", "0", 0);
  av_dict_set(&settings, "hls_playlist_type", "vod", 0);
  av_dict_set(&settings, "hls_segment_type", fmp4 ? "fmp4" : "mpegts", 0);
  av_dict_set(&settings, "hls_segment_filename",
              (folder + name + (fmp4 ? "_%d.m4s" : "_%d.ts")).c_str(), 0);
  if (fmp4)
    av_dict_set(&settings, "hls_fmp4_init_filename", (name + "_init.mp4").c_str(), 0);
  if (options.aes128) {
    // Both streams are temporaries, so the files are complete on disk before Run() needs them. The
    // first line of keyinfo is the key address for the playlist, the second the path the muxer
    // reads the key from.
    std::ofstream(folder + name + ".key", std::ios::binary) << kTestKey;
    std::ofstream(folder + "keyinfo") << name << ".key\n" << folder << name << ".key\n";
    av_dict_set(&settings, "hls_key_info_file", (folder + "keyinfo").c_str(), 0);
  }
  const bool made = maker.Run("hls", folder + name + ".m3u8", &settings);
  av_dict_free(&settings);
  if (!made)
    return false;
  std::string playlist;
  if (!ReadFile(folder + name + ".m3u8", &playlist)) {
    *error = "no playlist";
    return false;
  }
  media->files.emplace_back(name + ".m3u8", playlist);
  std::error_code failure;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path, failure)) {
    const std::string file = entry.path().filename().string();
    // Takes the init file, the segments and the .key file, which begin with the name; keyinfo
    // serves the muxer alone.
    if (file != name + ".m3u8" && file != "keyinfo" && file.rfind(name, 0) == 0)
      names.push_back(file);
  }
  // Directory order is unspecified. This is text order, so _10 comes before _2.
  std::sort(names.begin(), names.end());
  for (const std::string& file : names) {
    std::string bytes;
    if (!ReadFile(folder + file, &bytes)) {
      *error = "cannot read " + file;
      return false;
    }
    media->files.emplace_back(file, std::move(bytes));
  }
  return true;
}

std::string ServeEncodedMedia(HttpTestServer* server,
                              const std::string& folder,
                              const EncodedMedia& media) {
  for (const auto& file : media.files)
    server->ServeBody(folder + "/" + file.first, file.second);
  return folder + "/" + media.entry_name();
}

namespace {

// A 33-bit time stamp of a PES header.
int64_t ReadStamp(const uint8_t* field) {
  // The five bytes carry 3, 8, 7, 8 and 7 bits, with a marker bit at the end of bytes 0, 2 and 4.
  // The hex bytes 21 00 05 bf 21 give 65536 + 24448 + 16 = 90000, one second.
  return (static_cast<int64_t>(field[0] >> 1) & 0x07) << 30 |
         static_cast<int64_t>(field[1]) << 22 | static_cast<int64_t>(field[2] >> 1) << 15 |
         static_cast<int64_t>(field[3]) << 7 | static_cast<int64_t>(field[4] >> 1);
}

// The same moved by |shift| (the marker bits kept).
void ShiftStamp(uint8_t* field, int64_t shift) {
  // The mask wraps at 33 bits, also for negative shifts: stamp 0 moved by -90 becomes 8589934502.
  const int64_t stamp = (ReadStamp(field) + shift) & ((int64_t{1} << 33) - 1);
  field[0] = static_cast<uint8_t>((field[0] & 0xf1) | ((stamp >> 29) & 0x0e));
  field[1] = static_cast<uint8_t>(stamp >> 22);
  field[2] = static_cast<uint8_t>((field[2] & 0x01) | ((stamp >> 14) & 0xfe));
  field[3] = static_cast<uint8_t>(stamp >> 7);
  field[4] = static_cast<uint8_t>((field[4] & 0x01) | ((stamp << 1) & 0xfe));
}

}  // namespace

// Returns false for an empty segment, a size that is not a multiple of 188, or a packet without
// its sync byte; in the last case packets before it may already have been changed.
bool ShiftTsStamps(std::string* segment, TsStream stream, int64_t shift_ms, int64_t from_ms) {
  constexpr size_t kPacket = 188;
  if (segment->empty() || segment->size() % kPacket != 0)
    return false;
  const int64_t shift = shift_ms * 90;  // the 90 kHz clock of MPEG-TS
  const int first_id = stream == TsStream::kSound ? 0xc0 : 0xe0;
  const int last_id = stream == TsStream::kSound ? 0xdf : 0xef;
  int64_t first_stamp = -1;
  for (size_t at = 0; at < segment->size(); at += kPacket) {
    auto* packet = reinterpret_cast<uint8_t*>(&(*segment)[at]);
    if (packet[0] != 0x47)
      return false;
    const bool unit_start = packet[1] & 0x40;
    const int adaptation = (packet[3] >> 4) & 0x03;
    if (!unit_start || !(adaptation & 0x01))
      continue;
    size_t payload = 4;
    // The adaptation field is a length byte plus that many bytes: a length of 7 puts the payload
    // at 12.
    if (adaptation & 0x02)
      payload += 1 + packet[4];
    // Nine header bytes and two stamps of five make 19, so everything touched below stays inside
    // the packet. The last payload offset that passes is 169.
    if (payload + 19 > kPacket)
      continue;
    uint8_t* pes = packet + payload;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] < first_id || pes[3] > last_id)
      continue;
    // 2 means a PTS alone, 3 a PTS followed by a DTS.
    const int flags = pes[7] >> 6;
    if (!(flags & 0x02))
      continue;
    const int64_t stamp = ReadStamp(pes + 9);
    if (first_stamp < 0)
      first_stamp = stamp;
    // Measured from the stream's first stamp as it was before shifting: with from_ms at 1000,
    // stamps less than 90000 ticks after it stay as they are.
    if (stamp - first_stamp < from_ms * 90)
      continue;
    ShiftStamp(pes + 9, shift);
    if (flags == 0x03)
      ShiftStamp(pes + 14, shift);
  }
  return true;
}

// Each pair is an address and a bandwidth, written in the given order. Resolution and codecs are
// the same fixed text for every variant, and an empty list gives the two header lines alone.
std::string MakeMasterPlaylist(const std::vector<std::pair<std::string, int>>& variants) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n";
  for (const auto& variant : variants) {
    text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(variant.second) +
            ",RESOLUTION=320x240,CODECS=\"avc1.64001e,mp4a.40.2\"\n" + variant.first + "\n";
  }
  return text;
}

}  // namespace zarn_testing
