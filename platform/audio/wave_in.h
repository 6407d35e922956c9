// Microphone capture in the shape of the Windows wave-input service: a format
// query, a device opened for PCM input that posts a data notice for every
// filled buffer to the caller's message queue, buffers that the caller
// prepares and adds, start, stop, reset, unprepare and close. A device thread
// reads from PulseAudio or ALSA and fills the added buffers in order.
#ifndef PLATFORM_AUDIO_WAVE_IN_H_
#define PLATFORM_AUDIO_WAVE_IN_H_

#include <cstdint>
#include <string>

#include "platform/audio/thread_message_queue.h"

namespace platform {
namespace audio {

// Result codes, with the values of the service they stand in for.
enum WaveResult : int {
  kWaveOk = 0,
  kWaveError = 1,
  kWaveBadDevice = 2,
  kWaveAllocated = 4,
  kWaveInvalidHandle = 5,
  kWaveNoDriver = 6,
  kWaveNoMemory = 7,
  kWaveInvalidParam = 11,
  kWaveBadFormat = 32,
  kWaveStillPlaying = 33,
  kWaveUnprepared = 34,
};

// Header flags.
constexpr uint32_t kHeaderDone = 0x01;
constexpr uint32_t kHeaderPrepared = 0x02;
constexpr uint32_t kHeaderInQueue = 0x10;

constexpr uint16_t kWaveFormatPcm = 1;

struct WaveFormat {
  uint16_t format_tag = kWaveFormatPcm;
  uint16_t channels = 1;
  uint32_t samples_per_sec = 16000;
  uint32_t avg_bytes_per_sec = 32000;
  uint16_t block_align = 2;
  uint16_t bits_per_sample = 16;
  uint16_t extra_size = 0;
};

// One buffer the device fills. The caller owns it and its data.
struct WaveHeader {
  char* data = nullptr;
  uint32_t buffer_length = 0;
  uint32_t bytes_recorded = 0;
  uintptr_t user = 0;
  uint32_t flags = 0;
};

// Which capture system and device to use. "auto" takes PulseAudio when a
// server answers, else ALSA; an empty device is the system's default.
struct AudioSettings {
  std::string backend = "auto";  // "auto", "pulse" or "alsa"
  std::string device;
};

class WaveInDevice;

// kWaveOk when a device can capture the format (16-bit PCM, 1 or 2 channels,
// 8000..48000 samples per second, consistent block and byte rates), else
// kWaveBadFormat. Opens nothing.
int WaveInQueryFormat(const WaveFormat& format);

// Opens the capture device. Every filled buffer is posted to |notify| as
// {kMessageWaveInData, device, header}; |instance| is kept for the caller.
// kWaveBadFormat, kWaveBadDevice (no such device or no server), kWaveNoMemory.
int WaveInOpen(WaveInDevice** device, const WaveFormat& format, ThreadMessageQueue* notify,
               uintptr_t instance, const AudioSettings& settings);
int WaveInPrepareHeader(WaveInDevice* device, WaveHeader* header);
// kWaveStillPlaying while the header waits in the device's queue.
int WaveInUnprepareHeader(WaveInDevice* device, WaveHeader* header);
// kWaveUnprepared for a header that was not prepared.
int WaveInAddBuffer(WaveInDevice* device, WaveHeader* header);
int WaveInStart(WaveInDevice* device);
int WaveInStop(WaveInDevice* device);
// Stops capture and hands every queued buffer back as done, each with a data
// notice.
int WaveInReset(WaveInDevice* device);
// kWaveStillPlaying while buffers are queued; otherwise stops the device
// thread, closes the backend and frees the device.
int WaveInClose(WaveInDevice* device);

// The name of the backend the device reads from: "pulse" or "alsa".
const char* WaveInBackendName(const WaveInDevice* device);

}  // namespace audio
}  // namespace platform

#endif  // PLATFORM_AUDIO_WAVE_IN_H_
