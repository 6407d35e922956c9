// Fetching (cache first, then the network) and the two media forms the player
// reads: an HLS playlist (master or media; MPEG-TS, fragmented MP4 or MJPEG
// segments, clear or AES-128), or one media file (MP4, MPEG-TS, MJPEG, ...).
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
constexpr size_t kMaxVariants = 100;
constexpr double kDefaultFrameRate = 25.0;
// The library's own playlist tag for the frame rate of the segments.
constexpr const char* kFrameRateTag = "#EXT-X-KX-FRAME-RATE:";

struct FetchResult {
  int error_type = 0;  // JWErrorType; 0 with aborted false means success
  int error_code = 0;
  bool aborted = false;
  bool from_cache = false;
  bool no_cache = false;  // set by the caller: keys never reach the disk
  std::string message;
  std::string body;
};

// One fetch of |url|; |abort| cuts a delay or a transfer short.
void FetchUrl(const std::string& url,
              const std::atomic<bool>* abort,
              FetchResult* result,
              bool use_cache = true);

bool IsHttpUrl(const std::string& url);
// |reference| relative to |base| (absolute URL, absolute path, or relative path).
std::string ResolveUri(const std::string& base, const std::string& reference);

struct Segment {
  std::string url;
  int64_t start_ms = 0;
  int64_t duration_ms = 0;
  std::string init_url;  // #EXT-X-MAP: the section put in front of the segment
  std::string key_url;   // AES-128 key, empty for clear segments
  uint8_t iv[16] = {};
};

struct MediaDescription {
  bool playlist = false;
  bool master = false;                // a master playlist: |variants| is set
  std::vector<std::string> variants;  // best first
  double frame_rate = kDefaultFrameRate;
  bool frame_rate_given = false;      // by the playlist, or read from the file
  std::vector<Segment> segments;      // one for a single file
  int64_t duration_ms = 0;
  int64_t frame_count = 0;            // single files: counted
  std::vector<int64_t> key_frames_ms; // single files
};

bool LooksLikePlaylist(const std::string& bytes);
// false, with a reason, for a malformed or hostile playlist.
bool ParsePlaylist(const std::string& url,
                   const std::string& text,
                   MediaDescription* media,
                   std::string* error);
// Reads a single media file: its duration, frame rate, frames and key frames.
bool DescribeFile(const std::string& bytes, double frame_rate_hint, MediaDescription* media,
                  std::string* error);

// The bytes a decoder reads for segment |index|: the initialisation section,
// then the segment, decrypted where the playlist says so. Every piece comes
// from the cache or the network; keys are never cached.
bool FetchSegment(const MediaDescription& media,
                  size_t index,
                  const std::atomic<bool>* abort,
                  std::string* bytes,
                  FetchResult* failure);

// Fetches and describes |url|: a playlist (a master playlist's best variant
// is followed), or a single media file (|single_file_bytes| keeps it).
bool DescribeMedia(const std::string& url,
                   const std::atomic<bool>* abort,
                   MediaDescription* media,
                   std::string* single_file_bytes,
                   FetchResult* failure);

}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_MEDIA_SOURCE_H_
