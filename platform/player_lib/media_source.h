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

#include "platform/player_lib/playlist.h"

namespace kxplayer {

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
