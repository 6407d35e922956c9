// The HLS playlist reader: master playlists (their variants, best first) and
// media playlists (segments, their times, initialisation sections and AES-128
// keys), bounded against hostile input.
#ifndef PLATFORM_PLAYER_LIB_PLAYLIST_H_
#define PLATFORM_PLAYER_LIB_PLAYLIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxplayer {

// Bounds against hostile media.
constexpr size_t kMaxPlaylistEntries = 5000;
// A playlist's text: 5000 entries with addresses of a few hundred bytes (a
// signed CDN address) fit; a server that sends more is refused, not held.
constexpr size_t kMaxPlaylistBytes = 2u << 20;
// One line of a playlist (an address is a line): real addresses stay below
// 2 kB, which is what many servers and browsers take at most.
constexpr size_t kMaxPlaylistLineBytes = 4096;
// The addresses a playlist's segments hold once resolved (each segment keeps
// its own copy of its section and key addresses): a playlist within the text
// bound stays well below it unless it names a long section or key for every
// one of thousands of segments.
constexpr size_t kMaxPlaylistAddressBytes = 8u << 20;
// Segments a live playlist keeps in all, played ones included (those keep
// their times, so that positions and seeks stay valid, but not their
// addresses): a day of two-second segments at some 150 bytes each.
constexpr size_t kMaxLiveSegments = 43200;
// Played segments of a live playlist that keep their addresses, for a seek
// back: a live server's window is rarely longer, and what left it is gone.
constexpr size_t kLiveAddressesKeptBehind = 100;
constexpr double kMaxSegmentSeconds = 3600.0;
constexpr size_t kMaxVariants = 100;
constexpr double kDefaultFrameRate = 25.0;
// The library's own playlist tag for the frame rate of the segments.
constexpr const char* kFrameRateTag = "#EXT-X-KX-FRAME-RATE:";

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
  uint64_t sequence = 0;  // its media sequence number
};

// The bytes of the addresses |segment| holds.
size_t AddressBytes(const Segment& segment);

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
  // Media playlists: where the playlist was read, whether it is complete
  // (#EXT-X-ENDLIST; a live playlist without it grows and is read again),
  // and the longest segment it promises (#EXT-X-TARGETDURATION).
  std::string playlist_url;
  bool ended = true;
  int64_t target_duration_ms = 0;
};

bool LooksLikePlaylist(const std::string& bytes);
// false, with a reason, for a malformed or hostile playlist.
bool ParsePlaylist(const std::string& url,
                   const std::string& text,
                   MediaDescription* media,
                   std::string* error);

// Appends to the live |media| the segments of |update| (the playlist read
// again) that follow the last one known, in the player's time; segments that
// left the playlist before they were read are skipped. Releases the addresses
// of segments played long ago (|playing| is the index that plays) and keeps
// the list within kMaxLiveSegments and its addresses within
// kMaxPlaylistAddressBytes: what does not fit waits for a later reading, and a
// playlist that cannot grow any more ends in the player's stall time-out.
// True when the list grew or the playlist ended.
bool MergeLivePlaylist(MediaDescription* media, MediaDescription* update, size_t playing);

}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_PLAYLIST_H_
