#include "platform/player_lib/audio_output.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>

#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

// Sound queued ahead of the server beyond this is dropped (oldest first): a
// player that decodes faster than it plays never grows without bound.
constexpr size_t kMaxQueuedSamples = kAudioRate * kAudioChannels * 4;
// The server's buffer: short, so that a flush, a pause or a destroy is heard
// at once and a blocked write returns soon.
constexpr uint32_t kTargetBufferMs = 150;

}  // namespace

AudioOutput::~AudioOutput() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
  if (stream_)
    pa_simple_free(stream_);
}

bool AudioOutput::Start() {
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = kAudioRate;
  spec.channels = kAudioChannels;
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(kAudioRate * kAudioChannels * 2 * kTargetBufferMs / 1000);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  stream_ = pa_simple_new(nullptr, "kxplayer", PA_STREAM_PLAYBACK, nullptr, "lesson video", &spec,
                          nullptr, &attributes, &error);
  if (!stream_) {
    LibraryState::Get().Diagnostic(std::string("no sound: ") + pa_strerror(error));
    return false;
  }
  LibraryState::Get().ThreadStarted();
  thread_ = std::thread([this] {
    Run();
    LibraryState::Get().ThreadEnded();
  });
  return true;
}

void AudioOutput::Push(std::vector<int16_t> samples, double media_ms, double media_per_ms,
                       uint64_t epoch) {
  if (samples.empty())
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (epoch != epoch_)
      return;
    queued_samples_ += samples.size();
    queue_.push_back(Chunk{std::move(samples), media_ms, media_per_ms});
    while (queued_samples_ > kMaxQueuedSamples && queue_.size() > 1) {
      queued_samples_ -= queue_.front().samples.size();
      queue_.pop_front();
    }
  }
  wake_.notify_all();
}

void AudioOutput::Flush(uint64_t epoch) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    epoch_ = epoch;
    queue_.clear();
    queued_samples_ = 0;
    ++flushes_;
    written_end_ms_ = -1;
  }
  if (stream_)
    pa_simple_flush(stream_, nullptr);
}

void AudioOutput::SetVolume(float volume) {
  volume_ = std::max(0.0f, std::min(volume, 1.0f));
}

int64_t AudioOutput::ClockMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (written_end_ms_ < 0)
    return -1;
  // The value read at the last write goes stale while the writer waits for
  // room (the server takes sound in bursts, tens of milliseconds apart):
  // pictures paced by a stale clock came early and late by that much.
  const double since_read_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read_at_).count();
  const double heard = written_end_ms_ - (latency_ms_ - since_read_ms) * written_media_per_ms_;
  return static_cast<int64_t>(std::floor(std::min(heard, written_end_ms_)));
}

void AudioOutput::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (quit_)
      return;
    Chunk chunk = std::move(queue_.front());
    queue_.pop_front();
    queued_samples_ -= chunk.samples.size();
    const uint64_t flushes = flushes_;
    lock.unlock();
    const float volume = volume_;
    if (volume < 1.0f) {
      for (int16_t& sample : chunk.samples)
        sample = static_cast<int16_t>(std::lrint(sample * volume));
    }
    int error = 0;
    const bool written = pa_simple_write(stream_, chunk.samples.data(),
                                         chunk.samples.size() * sizeof(int16_t), &error) == 0;
    const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
    const auto read_at = std::chrono::steady_clock::now();
    lock.lock();
    if (flushes != flushes_) {
      // Flushed while this piece was being written: it goes too.
      lock.unlock();
      pa_simple_flush(stream_, nullptr);
      lock.lock();
      continue;
    }
    if (!written)
      continue;
    {
      const double played_ms =
          static_cast<double>(chunk.samples.size() / kAudioChannels) * 1000.0 / kAudioRate;
      written_end_ms_ = chunk.media_ms + played_ms * chunk.media_per_ms;
      written_media_per_ms_ = chunk.media_per_ms;
      latency_ms_ = latency == static_cast<pa_usec_t>(-1) ? 0 : static_cast<double>(latency) / 1000.0;
      read_at_ = read_at;
    }
  }
}

}  // namespace kxplayer
