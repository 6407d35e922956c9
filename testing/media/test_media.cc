/*
 * Builds synthetic video for tests and reads its identity back from decoded frames. MakeMjpeg
 * draws each picture with a code made from a hashed file name and a frame number, MakeHls cuts
 * such streams into segments with a playlist, and ServeHls puts both on the test server.
 * ReadFrameCode closes the loop by turning a found hash back into a file number through a table
 * built from the same names.
 */
#include "testing/media/test_media.h"

#include <cmath>
#include <map>
#include <mutex>

#include "platform/base/jpeg_codec.h"
#include "platform/test_pattern/test_pattern.h"
#include "testing/http/http_test_server.h"

namespace testing {

namespace {

// Exclusive bound of the lookup table in ReadFrameCode: a file numbered 1000 can still be drawn,
// but its frames read back as not found.
constexpr int kMaxFileNumber = 1000;
constexpr int kJpegQuality = 90;

// Drawing and reading must share this exact text, because only its hash is matched when a frame is
// read back.
std::string SourceName(int file_number) {
  return "test-media-file-" + std::to_string(file_number);
}

}  // namespace

// An MJPEG stream here is just JPEG images appended one after another, with no container or index.
// One failed frame drops the whole result, so a caller gets either all frames or an empty string.
std::string MakeMjpeg(int file_number, int first_frame, int count, const TestMediaShape& shape) {
  std::string stream;
  std::vector<uint8_t> bgr(static_cast<size_t>(shape.width) * shape.height * 3);
  std::vector<uint8_t> rgb(bgr.size());
  std::vector<uint8_t> jpeg;
  for (int i = 0; i < count; ++i) {
    platform::test_pattern::PatternSpec spec;
    spec.source = SourceName(file_number);
    spec.frame_number = static_cast<uint32_t>(first_frame + i);
    spec.layout = platform::test_pattern::CodeLayout::kJpegSafe;
    if (!platform::test_pattern::DrawRgb24(spec, shape.width, shape.height, bgr.data(),
                                           shape.width * 3))
      return std::string();
    // The pattern is drawn B, G, R; the encoder takes R, G, B.
    for (size_t p = 0; p + 2 < bgr.size(); p += 3) {
      rgb[p] = bgr[p + 2];
      rgb[p + 1] = bgr[p + 1];
      rgb[p + 2] = bgr[p];
    }
    platform::base::RgbPicture picture;
    picture.pixels = rgb.data();
    picture.width = shape.width;
    picture.height = shape.height;
    picture.stride = static_cast<size_t>(shape.width) * 3;
    if (platform::base::EncodeJpeg(picture, kJpegQuality, &jpeg) != platform::base::kJpegOk)
      return std::string();
    stream.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  }
  return stream;
}

HlsMedia MakeHls(int file_number,
                 const std::string& name,
                 int segment_count,
                 double segment_seconds,
                 const TestMediaShape& shape) {
  HlsMedia media;
  // Frame numbers run on across segments: at 25 frames a second, 1.0 s gives 25 frames, so segment
  // 2 starts at frame 50. Halves round away from zero, so 0.5 s gives 13.
  const int frames_per_segment = static_cast<int>(std::lround(segment_seconds * shape.frame_rate));
  // The target duration must be a whole number no smaller than the segment length, hence the
  // rounding up: 1.5 s is announced as 2.
  media.playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                   std::to_string(static_cast<int>(std::ceil(segment_seconds))) +
                   "\n#EXT-X-KX-FRAME-RATE:" + std::to_string(shape.frame_rate) + "\n";
  for (int s = 0; s < segment_count; ++s) {
    const std::string uri = name + "_" + std::to_string(s) + ".mjpeg";
    media.playlist += "#EXTINF:" + std::to_string(segment_seconds) + ",\n" + uri + "\n";
    media.segments.emplace_back(
        uri, MakeMjpeg(file_number, s * frames_per_segment, frames_per_segment, shape));
  }
  media.playlist += "#EXT-X-ENDLIST\n";
  return media;
}

std::string ServeHls(HttpTestServer* server,
                     const std::string& folder,
                     const std::string& name,
                     const HlsMedia& media,
                     const HttpRouteOptions& segment_options) {
  const std::string playlist_path = folder + "/" + name + ".m3u8";
  server->ServeBody(playlist_path, media.playlist);
  for (const auto& segment : media.segments)
    server->ServeBody(folder + "/" + segment.first, segment.second, segment_options);
  return playlist_path;
}

FrameCode ReadFrameCode(const uint8_t* y, int y_stride, int width, int height) {
  static std::mutex mutex;
  static std::map<uint32_t, int>* files = nullptr;
  {
    // The lock covers only the one-time fill. Nothing changes the map afterwards, so the lookup
    // below runs without it.
    std::lock_guard<std::mutex> lock(mutex);
    if (!files) {
      files = new std::map<uint32_t, int>();
      for (int n = 0; n < kMaxFileNumber; ++n)
        (*files)[platform::test_pattern::SourceHash(SourceName(n))] = n;
    }
  }
  FrameCode code;
  const platform::test_pattern::PatternReading reading = platform::test_pattern::ReadI420(
      y, y_stride, width, height, platform::test_pattern::CodeLayout::kJpegSafe);
  if (!reading.found)
    return code;
  auto it = files->find(reading.source_hash);
  if (it == files->end())
    return code;
  code.found = true;
  code.file_number = it->second;
  code.frame_number = reading.frame_number;
  return code;
}

}  // namespace testing
