/*
 * Checks sizes, then makes, copies, scales and converts the pictures and tones the simulated SDK
 * passes around. CopyFrame turns a caller's record into an owned buffer, and ToFrame lends a
 * buffer out again as bare pointers. Both CopyFrame and ScaleVideo get their planes from
 * AllocateVideo, so strides stay tight and later steps can pass width and chroma_width() as
 * strides. Y4mWriter alone keeps state between calls: its first frame fixes the size of the
 * recording.
 */
#include "platform/media_sdk/video_buffer.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/base/jpeg_codec.h"

namespace platform {
namespace media_sdk {

bool ValidVideoSize(int width, int height, int frame_rate) {
  // The sides and the rate are tested first, so the 64-bit product stays small; in int, 16384 x
  // 16384 x 60 would overflow.
  return width >= 0 && width <= kMaxVideoSide && height >= 0 && height <= kMaxVideoSide &&
         frame_rate >= 0 && frame_rate <= kMaxFrameRate &&
         int64_t{width} * height * frame_rate <= kMaxPixelRate;
}

// A rate of 0 or less becomes 1 here, unlike in ValidVideoSize, where 0 passes. For example, 3840
// x 2160 at 60 keeps its size and drops to 30.
void BoundPixelRate(int* width, int* height, int* frame_rate) {
  *width = std::min(std::max(*width, 0), kMaxVideoSide);
  *height = std::min(std::max(*height, 0), kMaxVideoSide);
  *frame_rate = std::min(std::max(*frame_rate, 1), kMaxFrameRate);
  // Taken before the rows are cut and not refreshed. For 16384 x 16384 the height becomes 15187,
  // and the old count then divides to 0, which the lower bound of 1 turns into one frame a second.
  const int64_t pixels = int64_t{*width} * *height;
  if (pixels > kMaxPixelRate)  // no rate makes it fit: fewer rows
    *height = static_cast<int>(kMaxPixelRate / std::max(1, *width));
  if (pixels > 0 && pixels * *frame_rate > kMaxPixelRate)
    *frame_rate = static_cast<int>(std::max<int64_t>(1, kMaxPixelRate / pixels));
}

bool ValidScreenScope(int x, int y, int width, int height, int frame_rate) {
  return x >= -kMaxScreenCoordinate && x <= kMaxScreenCoordinate && y >= -kMaxScreenCoordinate &&
         y <= kMaxScreenCoordinate && ValidVideoSize(width, height, frame_rate);
}

// Expects sizes that are already checked. Chroma sides round up, so 5 x 3 gives 15 luma bytes and
// 3 x 2 = 6 bytes in each chroma plane. The planes start as zeros, which is green in I420 rather
// than black, so callers fill all three.
std::shared_ptr<VideoBuffer> AllocateVideo(int width, int height) {
  auto buffer = std::make_shared<VideoBuffer>();
  buffer->width = width;
  buffer->height = height;
  buffer->y.resize(static_cast<size_t>(width) * height);
  const size_t chroma = static_cast<size_t>(buffer->chroma_width()) * buffer->chroma_height();
  buffer->u.resize(chroma);
  buffer->v.resize(chroma);
  return buffer;
}

VideoBufferRef CopyFrame(const VantorMediaSdk::MediaFrame& frame) {
  const int width = frame.width;
  const int height = frame.height;
  // The stride tests also turn away negative strides, so bottom-up pictures are refused, and the
  // chroma minimum rounds up for odd widths.
  if (frame.format != VantorMediaSdk::MEDIA_FORMAT_I420 || width <= 0 || height <= 0 ||
      width > 16384 || height > 16384 || !frame.y || !frame.u || !frame.v ||
      frame.strideY < width || frame.strideU < (width + 1) / 2 || frame.strideV < (width + 1) / 2) {
    return nullptr;
  }
  auto buffer = AllocateVideo(width, height);
  buffer->frame_number = frame.frameNumber;
  libyuv::I420Copy(frame.y, frame.strideY, frame.u, frame.strideU, frame.v, frame.strideV,
                   buffer->y.data(), width, buffer->u.data(), buffer->chroma_width(),
                   buffer->v.data(), buffer->chroma_width(), width, height);
  return buffer;
}

// Null comes back as null, and a side above kMaxVideoSide also returns the input unscaled, so a
// caller cannot assume that the result has the size it asked for.
VideoBufferRef ScaleVideo(const VideoBufferRef& buffer, int width, int height) {
  if (!buffer || width <= 0 || height <= 0 || width > kMaxVideoSide || height > kMaxVideoSide ||
      (buffer->width == width && buffer->height == height)) {
    return buffer;
  }
  auto scaled = AllocateVideo(width, height);
  // A scaled picture is still the same frame of the stream, so it keeps its number.
  scaled->frame_number = buffer->frame_number;
  libyuv::I420Scale(buffer->y.data(), buffer->width, buffer->u.data(), buffer->chroma_width(),
                    buffer->v.data(), buffer->chroma_width(), buffer->width, buffer->height,
                    scaled->y.data(), width, scaled->u.data(), scaled->chroma_width(),
                    scaled->v.data(), scaled->chroma_width(), width, height,
                    libyuv::kFilterBilinear);
  return scaled;
}

VantorMediaSdk::MediaFrame ToFrame(const VideoBuffer& buffer, int media_type) {
  VantorMediaSdk::MediaFrame frame;
  // Fields not set below must read as zero, not as stack contents.
  std::memset(&frame, 0, sizeof(frame));
  frame.mediaType = media_type;
  frame.format = VantorMediaSdk::MEDIA_FORMAT_I420;
  frame.width = buffer.width;
  frame.height = buffer.height;
  // The receiver may write into the planes (a composed picture, a
  // watermark) only during the call; the buffers are the sender's own copy.
  frame.y = const_cast<uint8_t*>(buffer.y.data());
  frame.u = const_cast<uint8_t*>(buffer.u.data());
  frame.v = const_cast<uint8_t*>(buffer.v.data());
  frame.strideY = buffer.width;
  frame.strideU = buffer.chroma_width();
  frame.strideV = buffer.chroma_width();
  frame.frameNumber = buffer.frame_number;
  return frame;
}

// Sound reuses the picture fields: width counts samples per channel, y points at the samples and
// strideY is the byte length of the block. A default 15 fps tone has width 1066 and strideY 2132.
VantorMediaSdk::MediaFrame ToFrame(const AudioBuffer& buffer, int media_type) {
  VantorMediaSdk::MediaFrame frame;
  std::memset(&frame, 0, sizeof(frame));
  frame.mediaType = media_type;
  frame.format = VantorMediaSdk::MEDIA_FORMAT_PCM16;
  frame.width = static_cast<int32_t>(buffer.samples.size() / buffer.channels);
  frame.height = 1;
  frame.y = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(buffer.samples.data()));
  frame.strideY = static_cast<int32_t>(buffer.samples.size() * sizeof(int16_t));
  frame.audio[0] = buffer.sample_rate;
  frame.audio[1] = buffer.channels;
  frame.audio[2] = buffer.level;
  return frame;
}

AudioBufferRef MakeTone(int level, int frame_rate, uint32_t frame_number) {
  auto tone = std::make_shared<AudioBuffer>();
  tone->level = level;
  // Integer division drops the remainder: 16000 / 15 gives 1066 samples, slightly less than a
  // fifteenth of a second.
  const int samples = tone->sample_rate / (frame_rate > 0 ? frame_rate : 15);
  tone->samples.resize(samples);
  // The level is a percentage of full scale, so 50 peaks near 16383; above 100 the samples would
  // no longer fit 16 bits.
  const double amplitude = 32767.0 * level / 100.0;
  const double step = 2 * M_PI * 440.0 / tone->sample_rate;
  // The phase continues from the frame number, so consecutive frames join without a click as long
  // as the rate stays the same. Multiplying as double avoids 32-bit wrap-around on long streams.
  const double start = static_cast<double>(frame_number) * samples;
  for (int i = 0; i < samples; ++i)
    tone->samples[i] = static_cast<int16_t>(amplitude * std::sin(step * (start + i)));
  return tone;
}

std::vector<uint8_t> EncodeJpegPicture(const VideoBuffer& buffer, int quality) {
  std::vector<uint8_t> rgb(static_cast<size_t>(buffer.width) * buffer.height * 3);
  // RAW is R, G, B in memory, the order the JPEG writer takes.
  libyuv::I420ToRAW(buffer.y.data(), buffer.width, buffer.u.data(), buffer.chroma_width(),
                    buffer.v.data(), buffer.chroma_width(), rgb.data(), buffer.width * 3,
                    buffer.width, buffer.height);
  platform::base::RgbPicture picture;
  picture.pixels = rgb.data();
  picture.width = buffer.width;
  picture.height = buffer.height;
  picture.stride = static_cast<size_t>(buffer.width) * 3;
  std::vector<uint8_t> jpeg;
  // An unusable quality is replaced by 70 rather than treated as a failure.
  if (quality < 1 || quality > 100)
    quality = 70;
  // Whatever a failed encoder left behind is dropped, so empty output is the one sign of failure.
  if (platform::base::EncodeJpeg(picture, quality, &jpeg) != platform::base::kJpegOk)
    jpeg.clear();
  return jpeg;
}

Y4mWriter::Y4mWriter(const std::string& path, int frame_rate)
    : frame_rate_(frame_rate > 0 ? frame_rate : 15) {
  // The "e" flag makes glibc open the file close-on-exec, so started programs do not inherit it. A
  // failed open leaves file_ null, which ok() reports and Write ignores.
  file_ = std::fopen(path.c_str(), "wbe");
}

Y4mWriter::~Y4mWriter() {
  if (file_)
    std::fclose(file_);
}

void Y4mWriter::Write(const VideoBufferRef& buffer) {
  // Held for the whole frame, so concurrent writers cannot interleave planes or write the header
  // twice.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_ || !buffer)
    return;
  if (frames_ == 0) {
    width_ = buffer->width;
    height_ = buffer->height;
    std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", width_, height_, frame_rate_);
  }
  // The header states one size for the whole stream, so a frame of another size would shift
  // everything a reader takes after it.
  const VideoBufferRef frame = ScaleVideo(buffer, width_, height_);
  std::fputs("FRAME\n", file_);
  // Tight strides let each plane go out in one write, in the Y, U, V order the format expects.
  std::fwrite(frame->y.data(), 1, frame->y.size(), file_);
  std::fwrite(frame->u.data(), 1, frame->u.size(), file_);
  std::fwrite(frame->v.data(), 1, frame->v.size(), file_);
  // Flushing per frame lets a reader see the frames so far while recording goes on.
  std::fflush(file_);
  ++frames_;
}

}  // namespace media_sdk
}  // namespace platform
