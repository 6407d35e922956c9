// Capture through ALSA, non-blocking with a bounded wait, so that a read
// returns within its time-out even when the device delivers nothing.
#include <alsa/asoundlib.h>

#include <chrono>

#include "platform/audio/capture_source.h"
#include "platform/audio/wave_in.h"

namespace platform {
namespace audio {
namespace {

// Owns the open PCM handle and closes it on destruction. Read collects whole frames until the
// buffer is full or the time is up, and sleeps in snd_pcm_wait only while the device has nothing
// ready.
class AlsaCapture : public CaptureSource {
 public:
  AlsaCapture(snd_pcm_t* pcm, size_t frame_bytes) : pcm_(pcm), frame_bytes_(frame_bytes) {}
  ~AlsaCapture() override { snd_pcm_close(pcm_); }

  long Read(char* data, size_t size, int timeout_ms) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t got = 0;
    // Stops when less than one frame fits: with 4-byte frames and a size of 4098, at most 4096
    // bytes are filled.
    while (got + frame_bytes_ <= size) {
      const snd_pcm_sframes_t r =
          snd_pcm_readi(pcm_, data + got, (size - got) / frame_bytes_);
      if (r > 0) {
        got += static_cast<size_t>(r) * frame_bytes_;
        continue;
      }
      // An overrun or a suspend can be recovered from, so the read is tried again unless the
      // recovery itself fails.
      if (r == -EPIPE || r == -ESTRPIPE) {
        if (snd_pcm_recover(pcm_, static_cast<int>(r), 1) < 0)
          return -1;
        continue;
      }
      if (r != -EAGAIN && r != 0)
        return -1;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Bytes gathered so far are still returned, and a time-out of 0 takes what is ready without
      // waiting.
      if (left <= 0)
        break;
      if (snd_pcm_wait(pcm_, static_cast<int>(left)) < 0 &&
          snd_pcm_recover(pcm_, -EPIPE, 1) < 0)
        return -1;
    }
    return static_cast<long>(got);
  }
  const char* name() const override { return "alsa"; }

 private:
  snd_pcm_t* pcm_;
  size_t frame_bytes_;
};

}  // namespace

std::unique_ptr<CaptureSource> OpenAlsaCapture(const WaveFormat& format,
                                               const std::string& device) {
  snd_pcm_t* pcm = nullptr;
  const std::string name = device.empty() ? "default" : device;
  // Non-blocking mode makes an empty read return -EAGAIN, which Read needs to keep its deadline.
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
    return nullptr;
  const snd_pcm_format_t sample =
      format.bits_per_sample == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
  // Allows ALSA to resample and asks for a latency of 500000 microseconds, half a second.
  if (snd_pcm_set_params(pcm, sample, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                         format.samples_per_sec, 1, 500000) < 0 ||
      snd_pcm_prepare(pcm) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  snd_pcm_start(pcm);
  // From here the object closes the handle; block_align is its frame size in bytes, 4 for 16-bit
  // stereo.
  return std::make_unique<AlsaCapture>(pcm, format.block_align);
}

}  // namespace audio
}  // namespace platform
