// Where a wave-input device reads its samples from: one backend per capture
// system. Reads are bounded so that the device thread sees a stop in time.
#ifndef PLATFORM_AUDIO_CAPTURE_SOURCE_H_
#define PLATFORM_AUDIO_CAPTURE_SOURCE_H_

#include <cstddef>
#include <memory>
#include <string>

namespace platform {
namespace audio {

struct WaveFormat;

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Fills up to |size| bytes, returning within about |timeout_ms| or one
  // buffer time. Returns the bytes read (0 on a time-out) or -1 when the
  // source failed for good.
  virtual long Read(char* data, size_t size, int timeout_ms) = 0;
  virtual const char* name() const = 0;
};

// Null when no PulseAudio server answers or the source does not exist.
std::unique_ptr<CaptureSource> OpenPulseCapture(const WaveFormat& format,
                                                const std::string& device);
// Null when the ALSA device cannot be opened with the format.
std::unique_ptr<CaptureSource> OpenAlsaCapture(const WaveFormat& format,
                                               const std::string& device);

}  // namespace audio
}  // namespace platform

#endif  // PLATFORM_AUDIO_CAPTURE_SOURCE_H_
