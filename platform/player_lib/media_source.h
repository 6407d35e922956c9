// Fetching (cache first, then the network) and the two media forms the player
// reads: an HLS playlist of MJPEG segments, or one MJPEG file.
#ifndef PLATFORM_PLAYER_LIB_MEDIA_SOURCE_H_
#define PLATFORM_PLAYER_LIB_MEDIA_SOURCE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxplayer {

// Bounds against hostile media.
constexpr size_t kMaxPlaylistEntries = 5000;
constexpr double kMaxSegmentSeconds = 3600.0;
constexpr size_t kMaxFramesPerFile = 200000;
constexpr double kDefaultFrameRate = 25.0;
// The library's own playlist tag for the frame rate of the segments.
constexpr const char* kFrameRateTag = "#EXT-X-KX-FRAME-RATE:";

struct FetchResult {
  int error_type = 0;  // JWErrorType; 0 with aborted false means success
  int error_code = 0;
  bool aborted = false;
  bool from_cache = false;
  std::string message;
  std::string body;
};

// One fetch of |url|; |abort| cuts a delay or a transfer short.
void FetchUrl(const std::string& url, const std::atomic<bool>* abort, FetchResult* result);

bool IsHttpUrl(const std::string& url);
// |reference| relative to |base| (absolute URL, absolute path, or relative path).
std::string ResolveUri(const std::string& base, const std::string& reference);

struct Segment {
  std::string url;
  int64_t start_ms = 0;
  int64_t duration_ms = 0;
};

struct MediaDescription {
  bool playlist = false;
  double frame_rate = kDefaultFrameRate;
  std::vector<Segment> segments;  // one for a single file
  int64_t duration_ms = 0;
};

bool LooksLikePlaylist(const std::string& bytes);
// false, with a reason, for a malformed or hostile playlist.
bool ParsePlaylist(const std::string& url,
                   const std::string& text,
                   MediaDescription* media,
                   std::string* error);
// Offsets and sizes of the JPEG pictures in an MJPEG stream; false when there
// is none or too many.
bool SplitMjpeg(const std::string& bytes, std::vector<std::pair<size_t, size_t>>* frames);

// Fetches and describes |url|: a playlist, or a single MJPEG file (whose
// frames are counted, |single_file_bytes| keeps them).
bool DescribeMedia(const std::string& url,
                   const std::atomic<bool>* abort,
                   MediaDescription* media,
                   std::string* single_file_bytes,
                   FetchResult* failure);

}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_MEDIA_SOURCE_H_
