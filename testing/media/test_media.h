// Media for the player library's and the player plug-in's tests: MJPEG files
// and HLS playlists of MJPEG segments, generated in the test. Every frame
// carries the JPEG-safe block code of the test pattern, naming its file and
// its frame number, so a test knows from any decoded frame what it shows.
#ifndef TESTING_MEDIA_TEST_MEDIA_H_
#define TESTING_MEDIA_TEST_MEDIA_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/http/http_route_options.h"

namespace testing {

class HttpTestServer;

struct TestMediaShape {
  int width = 320;  // the JPEG-safe code needs 320 pixels
  int height = 240;
  double frame_rate = 25;
};

// Frames [first_frame, first_frame + count) of file |file_number|, as one
// MJPEG stream.
std::string MakeMjpeg(int file_number,
                      int first_frame,
                      int count,
                      const TestMediaShape& shape = TestMediaShape());

struct HlsMedia {
  std::string playlist;
  // (relative URI, bytes)
  std::vector<std::pair<std::string, std::string>> segments;
};

// |segment_count| segments of |segment_seconds| each; segment URIs are
// "<name>_<n>.mjpeg", relative to the playlist.
HlsMedia MakeHls(int file_number,
                 const std::string& name,
                 int segment_count,
                 double segment_seconds,
                 const TestMediaShape& shape = TestMediaShape());

// Serves |media| under |folder| ("/media"): the playlist at
// folder + "/" + name + ".m3u8", segments beside it. Answers the playlist path.
std::string ServeHls(HttpTestServer* server,
                     const std::string& folder,
                     const std::string& name,
                     const HlsMedia& media,
                     const HttpRouteOptions& segment_options = HttpRouteOptions());

struct FrameCode {
  bool found = false;
  int file_number = -1;
  uint32_t frame_number = 0;
};

// Reads the code from a decoded I420 Y plane; files 0 to 999 are recognised.
FrameCode ReadFrameCode(const uint8_t* y, int y_stride, int width, int height);

}  // namespace testing

#endif  // TESTING_MEDIA_TEST_MEDIA_H_
