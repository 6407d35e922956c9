// The fuzz target of the tree's one WAV reader, which reads the sound files a
// page names for the media player and the voice evaluation.
#ifndef PLATFORM_BASE_FUZZ_WAV_FUZZ_TARGET_H_
#define PLATFORM_BASE_FUZZ_WAV_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace platform {
namespace base {
namespace fuzz {

// The input is a WAV file. What the header check accepts has a rate and
// channel count within their bounds and data inside the input, and reads to
// exactly that many samples; nothing may crash or allocate past the input.
int FuzzWav(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_FUZZ_WAV_FUZZ_TARGET_H_
