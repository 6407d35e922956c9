// Where a session's capture reads from: the microphone, a WAV file, a
// generated tone or silence, all as 16 kHz mono 16-bit samples.
#ifndef PLATFORM_VOICE_LIB_AUDIO_SOURCES_H_
#define PLATFORM_VOICE_LIB_AUDIO_SOURCES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/voice_lib/voice_script.h"

namespace platform {
namespace voice_lib {

constexpr int kSampleRate = 16000;

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Fills up to |max_samples|, taking at most about |timeout_ms|. The samples
  // read, 0 when none are ready yet, -1 when the source failed for good.
  virtual long Read(int16_t* out, size_t max_samples, int timeout_ms) = 0;
  // True for generated sources, which the reader paces to real time.
  virtual bool paced() const = 0;
  // True for a source whose whole content is known (a file): a capture that
  // ends takes the rest of it.
  virtual bool finite() const = 0;
};

// Null with |error| set when the script's source cannot be opened.
std::unique_ptr<AudioSource> OpenAudioSource(const script::Script& script, std::string* error);

}  // namespace voice_lib
}  // namespace platform

#endif  // PLATFORM_VOICE_LIB_AUDIO_SOURCES_H_
