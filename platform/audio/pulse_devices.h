// The PulseAudio devices as the Windows audio endpoints stand for them: sinks
// are speakers, sources other than monitors are microphones. Each call makes
// its own connection and waits at most |timeout_ms|.
#ifndef PLATFORM_AUDIO_PULSE_DEVICES_H_
#define PLATFORM_AUDIO_PULSE_DEVICES_H_

#include <string>
#include <vector>

namespace platform {
namespace audio {

struct PulseDevice {
  std::string name;
  std::string description;  // the friendly name
  bool monitor = false;     // a sink's monitor source
};

// 0, or a negative PulseAudio error (-PA_ERR_TIMEOUT when the bound passed).
int ListPulseSinks(std::vector<PulseDevice>* sinks, int timeout_ms = 5000);
int ListPulseSources(std::vector<PulseDevice>* sources, int timeout_ms = 5000);
int SetDefaultPulseSink(const std::string& name, int timeout_ms = 5000);
int GetDefaultPulseSink(std::string* name, int timeout_ms = 5000);

}  // namespace audio
}  // namespace platform

#endif  // PLATFORM_AUDIO_PULSE_DEVICES_H_
