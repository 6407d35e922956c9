/*
 * Gives one input to both the header check and the full reader, and aborts when they disagree or
 * an accepted header breaks its bounds.
 */
#include "platform/base/fuzz/wav_fuzz_target.h"

#include <cstdlib>
#include <vector>

#include "platform/base/wav_file.h"

namespace platform {
namespace base {
namespace fuzz {

int FuzzWav(const uint8_t* data, size_t size) {
  WavHeader header;
  const bool parsed = ParseWavHeader(data, size, &header);
  std::vector<int16_t> samples;
  int rate = 0, channels = 0;
  const bool read = ParseWav(data, size, &samples, &rate, &channels);
  if (parsed != read)
    std::abort();
  if (!parsed)
    return 0;
  // The order matters: the offset is compared with size before being subtracted from it, and
  // channels is known to be positive before it is used as a divisor.
  if (header.sample_rate <= 0 || static_cast<uint32_t>(header.sample_rate) > kMaxWavSampleRate ||
      header.channels <= 0 || header.channels > kMaxWavChannels ||
      header.data_offset > size || header.data_bytes > size - header.data_offset ||
      header.data_bytes % (2 * header.channels) != 0 || samples.size() != header.data_bytes / 2 ||
      rate != header.sample_rate || channels != header.channels || header.DurationMs() < 0)
    std::abort();
  return 0;
}

}  // namespace fuzz
}  // namespace base
}  // namespace platform
