// The simulated SDK's audio: the thread "zegosim-audio" and what it feeds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/zego/simulated_media.h"
#include "platform/zego/simulated_zego.h"

namespace platform {
namespace zego {
namespace {

// AddTone and the buffer sizes below take a hundredth of the sample rate as one buffer, so this
// period and those divisions by 100 must change together.
constexpr auto kAudioPeriod = std::chrono::milliseconds(10);
constexpr int kDefaultRate = 44100;
constexpr double kPi = 3.14159265358979323846;
constexpr int kBitDepth = 16;
// The most bytes an aux or encryption callback may hand back per buffer.
constexpr int kCallbackBuffer = 48000 / 100 * 2 * 2 * 2;

// Both bounds matter to the buffer arithmetic: the largest accepted format, 48000 Hz in stereo,
// gives 480 frames or 960 samples per period, and the smallest gives 80.
bool ValidFormat(int rate, int channels) {
  return rate >= 8000 && rate <= 48000 && channels >= 1 && channels <= 2;
}

// The peak of 16-bit PCM as a level from 0 to 100.
int PeakLevel(const int16_t* samples, size_t count) {
  // Samples are widened to int before abs, since 32768, the magnitude of the lowest sample, does
  // not fit in 16 bits.
  int peak = 0;
  for (size_t i = 0; i < count; ++i)
    peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  // The cap at 32767 keeps that lowest sample at 100 instead of just above it. A peak of 16384
  // gives 50, and an empty buffer gives 0.
  return static_cast<int>(std::lround(std::min(peak, 32767) * 100.0 / 32767.0));
}

// Adds a tone of |frequency| Hz at |amplitude| to 10 ms of PCM, the phase
// running on from buffer to buffer with |tick|.
void AddTone(std::vector<int16_t>* pcm,
             int rate,
             int channels,
             double frequency,
             double amplitude,
             uint64_t tick) {
  // The caller must pass a buffer of at least frames times channels samples, as nothing here
  // resizes it. At 44100 Hz that is 441 frames.
  const int frames = rate / 100;
  // Tick 3 at 44100 Hz starts at frame 1323, just where tick 2 ended, so the sine has no jump
  // between buffers.
  const double start = static_cast<double>(tick) * frames;
  for (int i = 0; i < frames; ++i) {
    const double value = amplitude * std::sin(2.0 * kPi * frequency * (start + i) / rate);
    for (int c = 0; c < channels; ++c) {
      int16_t& sample = (*pcm)[static_cast<size_t>(i) * channels + c];
      // The tone is added to what the sample already holds, which lets PlaybackBuffer mix several
      // streams into one buffer. The sum is clamped because a wrapped one would flip its sign:
      // 30000 plus 10000 becomes 32767.
      sample = static_cast<int16_t>(
          std::clamp(static_cast<long>(sample) + std::lround(value), -32768L, 32767L));
    }
  }
}

// Gives a whole frequency from 200 to 799 Hz. The same id gives the same tone throughout a run,
// though two ids may share one.
int MicrophoneTone(const std::string& device_id) {
  return 200 + static_cast<int>(std::hash<std::string>()(device_id) % 600);
}

}  // namespace

// A second call does nothing while the thread object is still joinable. The stop flag is cleared
// before the thread is created, or the loop could end at once on an old request.
void SimulatedMedia::StartAudio() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (audio_thread_.joinable())
    return;
  audio_stop_ = false;
  audio_thread_ = std::thread(&SimulatedMedia::AudioLoop, this);
}

// A format outside the accepted range turns recording off by storing a zero mask. The rate and
// channels are stored regardless, but AudioTick builds a record buffer only for a nonzero mask.
void SimulatedMedia::SetRecord(unsigned int mask, int sample_rate, int channels) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_mask_ = ValidFormat(sample_rate, channels) ? mask : 0;
  record_rate_ = sample_rate;
  record_channels_ = channels;
}

// Unlike SetRecord, a refused request leaves the earlier observer running as it was. Only the low
// four bits count, each choosing one callback in AudioTick, so a mask of 0x12 is kept as 2 and
// 0x10 is refused.
bool SimulatedMedia::StartObserver(int mask, int sample_rate, int channels) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidFormat(sample_rate, channels) || (mask & 0xF) == 0)
    return false;
  observer_mask_ = mask & 0xF;
  observer_rate_ = sample_rate;
  observer_channels_ = channels;
  return true;
}

// AudioTick copies the mask before it calls back, so a tick already under way may still deliver
// its buffers after this returns.
void SimulatedMedia::StopObserver() {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_mask_ = 0;
}

int SimulatedMedia::PublishedLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_level_;
}

void SimulatedMedia::AudioLoop() {
  pthread_setname_np(pthread_self(), "zegosim-audio");
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!audio_stop_) {
    // The deadline advances from the previous deadline, not from the current time, so time spent
    // in a tick does not add up as drift. After a late tick the next waits return at once until
    // the loop has caught up.
    next += kAudioPeriod;
    if (audio_wake_.wait_until(lock, next, [this] { return audio_stop_; }))
      break;
    // AudioTick locks mutex_ itself and runs callbacks, so the loop must let go of it first. The
    // lock is taken again before the stop flag is read.
    lock.unlock();
    AudioTick();
    lock.lock();
  }
}

std::vector<int16_t> SimulatedMedia::MicrophoneBuffer(int rate, int channels) {
  // mutex_ held.
  const int frames = rate / 100;
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels, 0);
  auto mic = switches_.find("EnableMic");
  // A switch that was never set, or holds something other than a boolean, counts as on here.
  const bool enabled = mic == switches_.end() || !mic->second.isBool() || mic->second.asBool();
  std::string microphone;
  // The device chosen under key 0 wins, then the first one listed. With neither, the id stays
  // empty.
  auto chosen = chosen_[kMicrophone].find(0);
  if (chosen != chosen_[kMicrophone].end())
    microphone = chosen->second;
  else if (!devices_[kMicrophone].empty())
    microphone = devices_[kMicrophone].front().id;
  Device* device = Find(kMicrophone, microphone);
  // Silence is still a buffer of full length, so callbacks keep their usual size. published_tone_
  // keeps its last value on this path.
  if (!enabled || !device || device->muted)
    return pcm;
  published_tone_ = MicrophoneTone(microphone);
  // AudioTick may call this up to three times at different formats before it advances audio_tick_,
  // so those buffers cover the same 10 ms. A capture level of 50 gives an amplitude of 16383.5.
  AddTone(&pcm, rate, channels, published_tone_, 32767.0 * capture_level_ / 100.0, audio_tick_);
  return pcm;
}

std::vector<int16_t> SimulatedMedia::PlaybackBuffer(int rate, int channels) {
  // Each played stream's tone at the level its publisher sends, through the
  // channel's volume and activation.
  SimulatedZego& sdk = SimulatedZego::Get();
  std::vector<int16_t> pcm(static_cast<size_t>(rate / 100) * channels, 0);
  uint64_t tick = 0;
  {
    // Held just long enough to copy the tick, so the calls into the SDK below run without mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    tick = audio_tick_;
  }
  for (const auto& played : sdk.PlayedStreams()) {
    FrameDescriptor latest;
    if (!sdk.AudioActive(played.first) || !sdk.directory().Latest(played.second, &latest) ||
        latest.tone <= 0)
      continue;
    // Level and volume multiply as percentages: a stream sent at 80 and played at 50 gets an
    // amplitude of about 13107.
    const int volume = std::clamp(sdk.PlayVolume(played.first), 0, 100);
    AddTone(&pcm, rate, channels, latest.tone, 32767.0 * latest.level / 100.0 * volume / 100.0,
            tick);
  }
  return pcm;
}

int SimulatedMedia::PublishedTone() {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_tone_;
}

// Settings and microphone buffers are taken together under mutex_, and the callbacks then work
// from these local copies with it released. A callback can therefore call methods here that lock
// mutex_ without deadlock. The sample pointers handed out last only for the callback, as the
// vectors end with the tick.
void SimulatedMedia::AudioTick() {
  SimulatedZego& sdk = SimulatedZego::Get();
  std::vector<int16_t> capture, record, observed;
  unsigned int record_mask = 0;
  int record_rate = 0, record_channels = 0, observer_mask = 0, observer_rate = 0,
      observer_channels = 0;
  bool encrypt = false, aux = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    capture = MicrophoneBuffer(kDefaultRate, 1);
    measured_capture_level_ = static_cast<float>(PeakLevel(capture.data(), capture.size()));
    record_mask = record_mask_;
    record_rate = record_rate_;
    record_channels = record_channels_;
    if (record_mask)
      record = MicrophoneBuffer(record_rate, record_channels);
    observer_mask = observer_mask_;
    observer_rate = observer_rate_;
    observer_channels = observer_channels_;
    if (observer_mask)
      observed = MicrophoneBuffer(observer_rate, observer_channels);
    // The opposite default to EnableMic: a missing or non-boolean switch means off.
    auto flag = [this](const char* name) {
      auto found = switches_.find(name);
      return found != switches_.end() && found->second.isBool() && found->second.asBool();
    };
    encrypt = flag("EnableAudioEncryptDecrypt");
    aux = flag("EnableAux");
    // Advanced after the microphone buffers are filled, so they share one phase.
    ++audio_tick_;
  }
  std::vector<int16_t> playback;
  // Must stay outside the block above, because PlaybackBuffer locks mutex_ itself.
  if (observer_mask & 2)
    playback = PlaybackBuffer(observer_rate, observer_channels);
  CallbackSlots& slots = sdk.slots();
  if (record_mask) {
    slots.Invoke<ZEGO::AV::IZegoAudioRecordCallback>(
        CallbackSlots::kAudioRecord, [&](ZEGO::AV::IZegoAudioRecordCallback* callback) {
          callback->OnAudioRecordCallback(reinterpret_cast<const unsigned char*>(record.data()),
                                          static_cast<int>(record.size() * 2), record_rate,
                                          record_channels, kBitDepth, record_mask);
        });
  }
  if (observer_mask) {
    const auto* data = reinterpret_cast<const unsigned char*>(observed.data());
    const int length = static_cast<int>(observed.size() * 2);
    slots.Invoke<ZEGO::AUDIO_OBSERVER::IZegoAudioObserverCallback>(
        CallbackSlots::kAudioObserver,
        [&](ZEGO::AUDIO_OBSERVER::IZegoAudioObserverCallback* callback) {
          if (observer_mask & 1)
            callback->OnCaptureAudioData(data, length, observer_rate, observer_channels, kBitDepth);
          if (observer_mask & 2)
            callback->OnPlaybackAudioData(reinterpret_cast<const unsigned char*>(playback.data()),
                                          static_cast<int>(playback.size() * 2), observer_rate,
                                          observer_channels, kBitDepth);
          if (observer_mask & 4)
            callback->OnMixAudioData(data, length, observer_rate, observer_channels, kBitDepth);
          if (observer_mask & 8)
            callback->OnAuxAudioData(data, length, observer_rate, observer_channels, kBitDepth);
        });
  }
  // What is published: the microphone, plus aux audio when the callback has
  // some, through the encryption callback when one is enabled.
  const std::string stream = sdk.PublishedStream(0);
  std::vector<int16_t> published = capture;
  if (aux) {
    std::vector<unsigned char> aux_data(kCallbackBuffer, 0);
    // The length goes in as the buffer's capacity. If no callback runs it stays so, and mixing in
    // the zeroed buffer changes nothing.
    int length = kCallbackBuffer, rate = kDefaultRate, channels = 1;
    slots.Invoke<ZEGO::AUDIOAUX::IZegoAuxCallback>(
        CallbackSlots::kAux, [&](ZEGO::AUDIOAUX::IZegoAuxCallback* callback) {
          callback->OnAuxCallback(aux_data.data(), &length, &rate, &channels);
        });
    if (length > 0 && length <= kCallbackBuffer) {
      const auto* samples = reinterpret_cast<const int16_t*>(aux_data.data());
      const size_t count = std::min(static_cast<size_t>(length) / 2, published.size());
      for (size_t i = 0; i < count; ++i)
        published[i] = static_cast<int16_t>(
            std::clamp(static_cast<int>(published[i]) + samples[i], -32768, 32767));
    }
  }
  if (encrypt && !stream.empty()) {
    std::vector<unsigned char> out(kCallbackBuffer, 0);
    int out_length = 0;
    const bool called = slots.Invoke<ZEGO::AUDIO_ENCRYPT_DECRYPT::IZegoAudioEncryptDecryptCallback>(
        CallbackSlots::kEncryptDecrypt,
        [&](ZEGO::AUDIO_ENCRYPT_DECRYPT::IZegoAudioEncryptDecryptCallback* callback) {
          callback->OnAudioEncryptDecryptCallback(
              stream.c_str(), reinterpret_cast<const unsigned char*>(published.data()),
              static_cast<int>(published.size() * 2), out.data(), &out_length, kCallbackBuffer);
        });
    // What the callback leaves is what is sent.
    if (called) {
      // The length starts at 0, so a callback that leaves it alone publishes nothing and the level
      // falls to 0. Clamping keeps the copy inside the buffer.
      out_length = std::clamp(out_length, 0, kCallbackBuffer);
      published.assign(reinterpret_cast<const int16_t*>(out.data()),
                       reinterpret_cast<const int16_t*>(out.data()) + out_length / 2);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Measured after mixing and encryption, so it describes the samples as sent.
  published_level_ = stream.empty() ? 0 : PeakLevel(published.data(), published.size());
}

}  // namespace zego
}  // namespace platform
