// The player library's playlist reader over arbitrary bytes.
#ifndef PLATFORM_PLAYER_LIB_FUZZ_PLAYLIST_FUZZ_TARGET_H_
#define PLATFORM_PLAYER_LIB_FUZZ_PLAYLIST_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace kxplayer {
namespace fuzz {

int FuzzPlaylist(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_FUZZ_PLAYLIST_FUZZ_TARGET_H_
