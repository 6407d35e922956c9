#include "platform/os/peer_copy.h"

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {
namespace os {

namespace {

// When the cache size is not known: the smallest second-level cache of the
// CPUs this runs on.
constexpr size_t kDefaultStreamingFrom = 1024 * 1024;
constexpr size_t kLine = 64;

}  // namespace

size_t StreamingCopyThreshold() {
  static const size_t threshold = [] {
    // A size below a few lines is no cache size: the streaming path would
    // then take copies smaller than its own alignment steps.
    const long level2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return level2 >= 64 * 1024 ? static_cast<size_t>(level2) + 1 : kDefaultStreamingFrom;
  }();
  return threshold;
}

void CopyForPeer(void* to, const void* from, size_t bytes) {
  // An empty payload may come with no buffer at all, which memcpy may not
  // be given.
  if (bytes == 0)
    return;
#if defined(__SSE2__)
  if (bytes < StreamingCopyThreshold()) {
    memcpy(to, from, bytes);
    return;
  }
  uint8_t* out = static_cast<uint8_t*>(to);
  const uint8_t* in = static_cast<const uint8_t*>(from);
  const size_t head = (kLine - (reinterpret_cast<uintptr_t>(out) & (kLine - 1))) & (kLine - 1);
  memcpy(out, in, head);
  out += head;
  in += head;
  bytes -= head;
  for (size_t lines = bytes / kLine; lines > 0; --lines) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 48), d);
    in += kLine;
    out += kLine;
  }
  memcpy(out, in, bytes % kLine);
  // Streaming stores are not ordered with later ones: the fence makes them
  // visible before the message that names the block.
  _mm_sfence();
#else
  memcpy(to, from, bytes);
#endif
}

}  // namespace os
}  // namespace platform
