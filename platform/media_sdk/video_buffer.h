// The pictures that travel inside the simulated SDK: immutable I420 buffers
// shared by reference between a publisher and its players, with their
// scaling, JPEG coding and YUV4MPEG2 recording.
#ifndef PLATFORM_MEDIA_SDK_VIDEO_BUFFER_H_
#define PLATFORM_MEDIA_SDK_VIDEO_BUFFER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media_sdk/media_sdk_records.h"

namespace platform {
namespace media_sdk {

// What a camera or a screen can be, and what a capturer can make. A size or
// rate beyond these is refused where it is set (the setting keeps its value),
// so that no frame thread allocates or loops on a caller's number. A size or
// rate of 0 means the source's own. X coordinates are 16-bit.
constexpr int kMaxVideoSide = 16384;
constexpr int kMaxFrameRate = 60;
constexpr int kMaxScreenCoordinate = 32767;
// Pixels a second one capturer may make: a 4K camera or screen at 30 frames
// a second, the most any capturer a classroom uses delivers. Each side and
// the rate alone within their bounds still allowed 16384 x 16384 at 60 fps:
// 600 MB and a core per capturer, and its preview starved.
constexpr int64_t kMaxPixelRate = int64_t{3840} * 2160 * 30;
// Within each bound and within kMaxPixelRate (0s count as nothing).
bool ValidVideoSize(int width, int height, int frame_rate);
// Brings a source's own size and rate (a scripted camera, the whole screen)
// within the bounds: sides and rate first, then fewer frames a second.
void BoundPixelRate(int* width, int* height, int* frame_rate);
bool ValidScreenScope(int x, int y, int width, int height, int frame_rate);

// Tight strides: width for Y, (width + 1) / 2 for U and V, whose planes have
// (height + 1) / 2 rows.
struct VideoBuffer {
  int width = 0;
  int height = 0;
  int32_t frame_number = 0;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return (height + 1) / 2; }
  size_t bytes() const { return y.size() + u.size() + v.size(); }
};
using VideoBufferRef = std::shared_ptr<const VideoBuffer>;

// A mono 16-bit tone of one frame's duration.
struct AudioBuffer {
  int sample_rate = 16000;
  int channels = 1;
  int level = 0;
  std::vector<int16_t> samples;
};
using AudioBufferRef = std::shared_ptr<const AudioBuffer>;

std::shared_ptr<VideoBuffer> AllocateVideo(int width, int height);
// A copy of an I420 frame record; null for another format, a null plane or
// strides below the width.
VideoBufferRef CopyFrame(const VantorMediaSdk::MediaFrame& frame);
// |buffer| itself when the size already matches or the size is not positive.
VideoBufferRef ScaleVideo(const VideoBufferRef& buffer, int width, int height);
// A record that points into |buffer|, valid while the buffer lives.
VantorMediaSdk::MediaFrame ToFrame(const VideoBuffer& buffer, int media_type);
VantorMediaSdk::MediaFrame ToFrame(const AudioBuffer& buffer, int media_type);
AudioBufferRef MakeTone(int level, int frame_rate, uint32_t frame_number);
// A baseline JPEG of the picture at |quality|; empty on failure.
std::vector<uint8_t> EncodeJpegPicture(const VideoBuffer& buffer, int quality);

// A YUV4MPEG2 stream: the header comes with the first frame, whose size
// every later frame is scaled to.
class Y4mWriter {
 public:
  explicit Y4mWriter(const std::string& path, int frame_rate);
  ~Y4mWriter();
  bool ok() const { return file_ != nullptr; }
  void Write(const VideoBufferRef& buffer);
  int frames() const { return frames_; }

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
  int frame_rate_;
  int width_ = 0;
  int height_ = 0;
  int frames_ = 0;
};

}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_VIDEO_BUFFER_H_
