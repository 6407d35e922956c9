// What a playlist may make the player hold: its text, each line, the
// addresses of its segments, and the segments a live playlist adds reading
// after reading. Each bound is fed a value just past it.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/player_lib/playlist.h"

namespace kxplayer_test {
namespace {

using kxplayer::MediaDescription;
using kxplayer::Segment;

const char kUrl[] = "http://127.0.0.1/live/list.m3u8";

// A playlist of |count| one-second segments whose lines are padded with 'a'
// to |line_bytes| each, and whose text is padded by comment lines to
// |text_bytes| when that is larger.
std::string Playlist(size_t count, size_t line_bytes, const std::string& extra = "",
                     size_t text_bytes = 0) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + extra;
  for (size_t i = 0; i < count; ++i) {
    std::string line = "s" + std::to_string(i) + ".ts";
    line.resize(std::max(line.size(), line_bytes), 'a');
    text += "#EXTINF:1.0,\n" + line + "\n";
  }
  while (text.size() + 2 < text_bytes) {
    const size_t line = std::min<size_t>(100, text_bytes - text.size() - 2);
    text += "#" + std::string(line, 'x') + "\n";
  }
  return text;
}

TEST(PlaylistBoundsTest, TextLinesAndAddressesPastTheirBoundsAreRefused) {
  const std::string long_map =
      "#EXT-X-MAP:URI=\"" + std::string(4000, 'm') + "\"\n";  // resolved once per segment
  // Enough such segments pass the address bound together.
  MediaDescription one;
  std::string ignored;
  ASSERT_TRUE(kxplayer::ParsePlaylist(kUrl, Playlist(1, 10, long_map), &one, &ignored));
  const size_t per_segment = kxplayer::AddressBytes(one.segments[0]);
  const size_t past_addresses = kxplayer::kMaxPlaylistAddressBytes / per_segment + 1;
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // "" when the playlist is taken
  };
  const Case kCases[] = {
      {"text at its bound", Playlist(3, 10, "", kxplayer::kMaxPlaylistBytes), ""},
      {"text past its bound", Playlist(3, 10, "", kxplayer::kMaxPlaylistBytes + 1),
       "playlist too large"},
      {"line at its bound", Playlist(3, kxplayer::kMaxPlaylistLineBytes), ""},
      {"line past its bound", Playlist(3, kxplayer::kMaxPlaylistLineBytes + 1),
       "playlist line too long"},
      {"addresses within their bound", Playlist(past_addresses - 1, 10, long_map), ""},
      {"addresses past their bound", Playlist(past_addresses, 10, long_map),
       "playlist addresses too long"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MediaDescription media;
    std::string error;
    const bool taken = kxplayer::ParsePlaylist(kUrl, c.text, &media, &error);
    EXPECT_EQ(taken, std::string(c.error).empty()) << error;
    EXPECT_EQ(error, c.error);
  }
}

// A reading of a live playlist with |count| segments from media sequence
// |first|, whose addresses are |address_bytes| long.
MediaDescription Reading(uint64_t first, size_t count, size_t address_bytes = 20) {
  MediaDescription update;
  update.playlist = true;
  update.ended = false;
  for (size_t i = 0; i < count; ++i) {
    Segment segment;
    segment.url = "http://127.0.0.1/s" + std::to_string(first + i) + ".ts";
    segment.url.resize(std::max(segment.url.size(), address_bytes), 'a');
    segment.duration_ms = 1000;
    segment.sequence = first + i;
    update.segments.push_back(segment);
  }
  return update;
}

size_t HeldAddressBytes(const MediaDescription& media) {
  size_t bytes = 0;
  for (const Segment& segment : media.segments)
    bytes += kxplayer::AddressBytes(segment);
  return bytes;
}

// A server that adds thousands of segments at every reading: the list stops
// at its bound of segments, and (with long addresses) at its bound of
// address bytes; the addresses of segments played long ago are let go.
TEST(PlaylistBoundsTest, ALiveListStaysWithinItsBoundsReadingAfterReading) {
  {
    MediaDescription media = Reading(0, 1);
    media.duration_ms = 1000;
    uint64_t next = 1;
    size_t readings = 0;
    while (next <= kxplayer::kMaxLiveSegments) {
      MediaDescription update = Reading(next, kxplayer::kMaxPlaylistEntries);
      kxplayer::MergeLivePlaylist(&media, &update, media.segments.size() - 1);
      next += kxplayer::kMaxPlaylistEntries;
      ++readings;
    }
    EXPECT_EQ(media.segments.size(), kxplayer::kMaxLiveSegments);
    // Times stay whole: the last segment ends where the list says.
    EXPECT_EQ(media.duration_ms, static_cast<int64_t>(kxplayer::kMaxLiveSegments) * 1000);
    // A further reading adds nothing.
    MediaDescription update = Reading(next, 10);
    EXPECT_FALSE(kxplayer::MergeLivePlaylist(&media, &update, media.segments.size() - 1));
    EXPECT_EQ(media.segments.size(), kxplayer::kMaxLiveSegments);
    // Only the last segments keep their addresses.
    const size_t playing = media.segments.size() - 1;
    for (size_t i = 0; i < media.segments.size(); ++i) {
      EXPECT_EQ(media.segments[i].url.empty(), i + kxplayer::kLiveAddressesKeptBehind < playing)
          << i;
      if (i > 200 && i + 200 < playing)
        i += 997;  // a sample of the middle
    }
  }
  {
    // Long addresses, none played: the list stops before their bytes pass
    // the bound, and goes on once segments are played and let go.
    constexpr size_t kAddress = 4000;
    MediaDescription media = Reading(0, 1, kAddress);
    uint64_t next = 1;
    for (int reading = 0; reading < 4; ++reading) {
      MediaDescription update = Reading(next, kxplayer::kMaxPlaylistEntries, kAddress);
      kxplayer::MergeLivePlaylist(&media, &update, 0);
      next = media.segments.back().sequence + 1;
    }
    EXPECT_LE(HeldAddressBytes(media), kxplayer::kMaxPlaylistAddressBytes);
    EXPECT_GT(HeldAddressBytes(media) + kAddress, kxplayer::kMaxPlaylistAddressBytes);
    const size_t held = media.segments.size();
    MediaDescription update = Reading(next, 1000, kAddress);
    EXPECT_TRUE(kxplayer::MergeLivePlaylist(&media, &update, held - 1));
    EXPECT_GT(media.segments.size(), held);
    EXPECT_LE(HeldAddressBytes(media), kxplayer::kMaxPlaylistAddressBytes);
  }
}

}  // namespace
}  // namespace kxplayer_test
