/*
 * Feeds arbitrary bytes to ParsePlaylist as playlist text and aborts the process when an accepted
 * result breaks a rule its users depend on.
 */
#include "platform/player_lib/fuzz/playlist_fuzz_target.h"

#include <cstdlib>
#include <string>

#include "platform/player_lib/playlist.h"

namespace kxplayer {
namespace fuzz {

int FuzzPlaylist(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  MediaDescription media;
  std::string error;
  // A rejected playlist is a normal outcome, so nothing in media is checked then.
  if (!ParsePlaylist("https://media.example/course/lesson/index.m3u8?t=1", text, &media, &error))
    return 0;
  // What the player relies on from an accepted playlist.
  if (media.master) {
    // CacheMediaInfo calls variants.front() without a check, so an accepted master needs at least
    // one.
    if (media.variants.empty() || media.variants.size() > kMaxVariants || !media.segments.empty())
      std::abort();
    return 0;
  }
  if (media.segments.empty() || media.segments.size() > kMaxPlaylistEntries)
    std::abort();
  int64_t end = 0;
  for (const Segment& segment : media.segments) {
    // Segments must join without gap or overlap: after one of 4000 ms at 0, the next starts at
    // 4000.
    if (segment.start_ms != end || segment.duration_ms < 0 || segment.url.empty())
      std::abort();
    end = segment.start_ms + segment.duration_ms;
  }
  if (end != media.duration_ms)
    std::abort();
  return 0;
}

}  // namespace fuzz
}  // namespace kxplayer
