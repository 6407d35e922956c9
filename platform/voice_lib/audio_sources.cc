/*
 * Opens the audio source a script names and hands it back behind the AudioSource interface, so the
 * capture code reads a device, a file or a generated signal in the same way. OpenAudioSource picks
 * the class by the script's source name and answers null with an error text when nothing fits or
 * opening fails. Each source keeps its own read position or device handle, so successive Read
 * calls continue where the last one ended.
 */
#include "platform/voice_lib/audio_sources.h"

#include <cmath>
#include <vector>

#include "platform/audio/capture_source.h"
#include "platform/audio/wave_in.h"
#include "platform/base/wav_file.h"

namespace platform {
namespace voice_lib {
namespace {

class DeviceSource : public AudioSource {
 public:
  explicit DeviceSource(std::unique_ptr<audio::CaptureSource> capture)
      : capture_(std::move(capture)) {}
  long Read(int16_t* out, size_t max_samples, int timeout_ms) override {
    const long bytes = capture_->Read(reinterpret_cast<char*>(out), max_samples * 2, timeout_ms);
    // The capture counts bytes, two per sample, so 640 bytes become 320 samples. Failure is mapped
    // separately because -1 / 2 is 0 in integer division, which callers would take for no samples
    // ready yet.
    return bytes < 0 ? -1 : bytes / 2;
  }
  bool paced() const override { return false; }
  bool finite() const override { return false; }

 private:
  std::unique_ptr<audio::CaptureSource> capture_;
};

// The whole file at once, then nothing.
class FileSource : public AudioSource {
 public:
  explicit FileSource(std::vector<int16_t> samples) : samples_(std::move(samples)) {}
  long Read(int16_t* out, size_t max_samples, int) override {
    // position_ never passes samples_.size(), so the unsigned subtraction cannot wrap. With 500
    // samples and reads of 320, the answers are 320, 180 and then 0.
    size_t n = std::min(max_samples, samples_.size() - position_);
    std::copy(samples_.begin() + position_, samples_.begin() + position_ + n, out);
    position_ += n;
    return static_cast<long>(n);
  }
  bool paced() const override { return false; }
  bool finite() const override { return true; }

 private:
  std::vector<int16_t> samples_;
  size_t position_ = 0;
};

// A sine (or silence with amplitude 0), one 20 ms block per read.
class ToneSource : public AudioSource {
 public:
  ToneSource(double hz, int amplitude) : hz_(hz), amplitude_(amplitude) {}
  long Read(int16_t* out, size_t max_samples, int) override {
    const size_t n = std::min<size_t>(max_samples, kSampleRate / 50);
    // index_ runs on across reads, so the wave has no jump between blocks. At 1000 Hz, index 4 is
    // t = 0.00025 s, a quarter period, and gives the full amplitude.
    for (size_t i = 0; i < n; ++i, ++index_) {
      const double t = static_cast<double>(index_) / kSampleRate;
      out[i] = static_cast<int16_t>(std::lround(amplitude_ * std::sin(2 * M_PI * hz_ * t)));
    }
    return static_cast<long>(n);
  }
  bool paced() const override { return true; }
  bool finite() const override { return false; }

 private:
  double hz_;
  int amplitude_;
  uint64_t index_ = 0;
};

std::unique_ptr<AudioSource> OpenDevice(const script::Script& script, std::string* error) {
  audio::WaveFormat format;  // 16 kHz mono 16-bit
  std::unique_ptr<audio::CaptureSource> capture;
  const std::string& backend = script.audio_backend;
  if (backend == "pulse" || backend == "auto")
    capture = audio::OpenPulseCapture(format, script.audio_device);
  // Only "auto" reaches this after a failed PulseAudio attempt; "pulse" does not fall back to
  // ALSA. An unknown backend name tries neither and ends in the error below.
  if (!capture && (backend == "alsa" || backend == "auto"))
    capture = audio::OpenAlsaCapture(format, script.audio_device);
  if (!capture) {
    *error = "cannot open the recording device";
    return nullptr;
  }
  return std::make_unique<DeviceSource>(std::move(capture));
}

}  // namespace

std::unique_ptr<AudioSource> OpenAudioSource(const script::Script& script, std::string* error) {
  if (script.source == "device")
    return OpenDevice(script, error);
  if (script.source == "file") {
    std::vector<int16_t> samples;
    int rate = 0, channels = 0;
    // The samples are not resampled or mixed down, so another rate or channel count is refused
    // here.
    if (!base::ReadWav(script.source_file, &samples, &rate, &channels) || rate != kSampleRate ||
        channels != 1) {
      *error = "cannot read a 16 kHz mono WAV from the source file";
      return nullptr;
    }
    return std::make_unique<FileSource>(std::move(samples));
  }
  if (script.source == "tone")
    return std::make_unique<ToneSource>(script.tone_hz, script.tone_amplitude);
  if (script.source == "silence")
    return std::make_unique<ToneSource>(0.0, 0);
  *error = "unknown audio source";
  return nullptr;
}

}  // namespace voice_lib
}  // namespace platform
