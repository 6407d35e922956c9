#include "platform/player_lib/audio_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/player_lib/library_state.h"

namespace kxplayer {

namespace {

// Sound queued ahead of the server beyond this is dropped (oldest first): a
// player that decodes faster than it plays never grows without bound.
constexpr size_t kMaxQueuedSamples = kAudioRate * kAudioChannels * 4;
// The server's buffer: short, so that a flush, a pause or a destroy is heard
// at once and a blocked write returns soon.
constexpr uint32_t kTargetBufferMs = 150;

// The main loop's callbacks only wake whoever waits on it.
void WakeContextWaiters(pa_context*, void* mainloop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}
void WakeStreamWaiters(pa_stream*, void* mainloop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}
void WakeWriter(pa_stream*, size_t, void* mainloop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}
void WakeOperationWaiters(pa_stream*, int, void* mainloop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

// The longest the output waits for one answer of the sound server. A local
// server answers in milliseconds; one that has not answered in this long is
// stopped or stuck, and a seek, a start or the player's close that waited on
// it would never end. Long enough for a server on a loaded machine.
constexpr pa_usec_t kServerAnswerUsec = 3 * PA_USEC_PER_SEC;

// The timer only wakes the waiter, which reads the clock itself: the main
// loop's thread then writes nothing of the waiter's (its frame is gone once the
// wait has ended).
void WakeAtDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* mainloop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

// With the main loop locked: waits until |done| or kServerAnswerUsec has
// passed; whether |done|.
template <typename Done>
bool WaitForServer(pa_threaded_mainloop* mainloop, pa_context* context, Done done) {
  const pa_usec_t deadline = pa_rtclock_now() + kServerAnswerUsec;
  pa_time_event* timer = pa_context_rttime_new(context, deadline, WakeAtDeadline, mainloop);
  // Without a timer (out of memory) the wait would have no bound: none is made.
  while (timer && !done() && pa_rtclock_now() < deadline)
    pa_threaded_mainloop_wait(mainloop);
  if (timer) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
    api->time_free(timer);
  }
  return done();
}

// With the main loop locked; the operation ends (done, cancelled with the
// connection, or given up when the server does not answer) and is released.
void WaitForOperation(pa_threaded_mainloop* mainloop, pa_context* context,
                      pa_operation* operation) {
  if (!operation)
    return;
  if (!WaitForServer(mainloop, context, [&] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
      })) {
    LibraryState::Get().Diagnostic("sound server did not answer");
    pa_operation_cancel(operation);
  }
  pa_operation_unref(operation);
}

}  // namespace

AudioOutput::~AudioOutput() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  stopping_ = true;
  if (mainloop_) {
    // A write waiting for room gives up.
    pa_threaded_mainloop_lock(mainloop_);
    pa_threaded_mainloop_signal(mainloop_, 0);
    pa_threaded_mainloop_unlock(mainloop_);
  }
  if (thread_.joinable())
    thread_.join();
  if (mainloop_)
    pa_threaded_mainloop_stop(mainloop_);
  if (timing_update_)
    pa_operation_unref(timing_update_);
  if (stream_) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_)
    pa_threaded_mainloop_free(mainloop_);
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
  // The stream's own PulseAudio objects rather than the simple API: its
  // latency is the library's interpolation, which under load ran ahead of
  // the sound played (and read as none at all after a flush), so pictures
  // following it came early. The server's own timing is read instead.
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_)
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "kxplayer");
  if (!context_) {
    LibraryState::Get().Diagnostic("no sound: out of memory");
    return false;
  }
  pa_context_set_state_callback(context_, WakeContextWaiters, mainloop_);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
      pa_threaded_mainloop_start(mainloop_) < 0) {
    LibraryState::Get().Diagnostic(std::string("no sound: ") +
                                   pa_strerror(pa_context_errno(context_)));
    return false;
  }
  pa_threaded_mainloop_lock(mainloop_);
  WaitForServer(mainloop_, context_, [&] {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  const pa_context_state_t context_state = pa_context_get_state(context_);
  bool ready = false;
  if (context_state == PA_CONTEXT_READY)
    stream_ = pa_stream_new(context_, "lesson video", &spec, nullptr);
  if (stream_) {
    pa_stream_set_state_callback(stream_, WakeStreamWaiters, mainloop_);
    pa_stream_set_write_callback(stream_, WakeWriter, mainloop_);
    // A writer waiting for room takes each timing update as it comes.
    pa_stream_set_latency_update_callback(stream_, WakeStreamWaiters, mainloop_);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) == 0) {
      WaitForServer(mainloop_, context_, [&] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      });
      ready = pa_stream_get_state(stream_) == PA_STREAM_READY;
    }
  }
  const int error = pa_context_errno(context_);
  pa_threaded_mainloop_unlock(mainloop_);
  if (!ready) {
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
#if KXPLAYER_SCRIPTING
    LibraryState::Get().HeardSound(samples);
#endif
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
    reading_.written_start_ms = -1;
    reading_.written_end_ms = -1;
#if KXPLAYER_SCRIPTING
    LibraryState::Get().SoundFlushed();
#endif
  }
  if (stream_) {
    pa_threaded_mainloop_lock(mainloop_);
    FlushServer();
    pa_threaded_mainloop_unlock(mainloop_);
  }
}

void AudioOutput::FlushServer() {
  WaitForOperation(mainloop_, context_, pa_stream_flush(stream_, WakeOperationWaiters, mainloop_));
}

bool AudioOutput::WriteAll(const Chunk& chunk, uint64_t flushes) {
  const char* data = reinterpret_cast<const char*>(chunk.samples.data());
  size_t left = chunk.samples.size() * sizeof(int16_t);
  size_t done = 0;
  constexpr size_t kFrameBytes = kAudioChannels * sizeof(int16_t);
  while (left > 0) {
    size_t room;
    while ((room = pa_stream_writable_size(stream_)) == 0) {
      if (stopping_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return false;
      // The wait lasts as long as the sink takes to start (or stalls): the
      // clock takes the server's reading of what is written so far now, and
      // again at each timing update. Taken only once a piece was written
      // whole, the clock had no reading at all when the server's first
      // answer came after the buffer had filled (a loaded machine), and the
      // pictures ran on by the wall clock ahead of a sound not yet heard.
      if (done > 0)
        TakeReading(chunk, done / sizeof(int16_t), flushes, /*ask_next=*/false);
      pa_threaded_mainloop_wait(mainloop_);
    }
    if (room == static_cast<size_t>(-1))
      return false;
    room = std::max(kFrameBytes, std::min(room, left) / kFrameBytes * kFrameBytes);
    if (pa_stream_write(stream_, data, room, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return false;
    data += room;
    left -= room;
    done += room;
  }
  return true;
}

void AudioOutput::TakeReading(const Chunk& chunk, size_t samples, uint64_t flushes,
                              bool ask_next) {
  double read_at_ms = 0;
  bool playing = false;
  const double latency_ms = ReadLatency(&read_at_ms, &playing, ask_next);
  std::lock_guard<std::mutex> lock(mutex_);
  if (flushes != flushes_)
    return;
  if (reading_.written_start_ms < 0)
    reading_.written_start_ms = chunk.media_ms;
  if (latency_ms < 0)
    return;
  const double played_ms =
      static_cast<double>(samples / kAudioChannels) * 1000.0 / kAudioRate;
  reading_.written_end_ms = chunk.media_ms + played_ms * chunk.media_per_ms;
  reading_.media_per_ms = chunk.media_per_ms;
  reading_.latency_ms = latency_ms;
  reading_.playing = playing;
  reading_.read_at_ms = read_at_ms;
}

double AudioOutput::ReadLatency(double* at_ms, bool* playing, bool ask_next) {
  // The next reading is asked for without waiting for it: a round trip to a
  // loaded server after every write left the writer too little time to keep
  // the server fed.
  if (timing_update_ && pa_operation_get_state(timing_update_) != PA_OPERATION_RUNNING) {
    pa_operation_unref(timing_update_);
    timing_update_ = nullptr;
  }
  if (!timing_update_ && ask_next)
    timing_update_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  if (!timing || timing->write_index_corrupt || timing->read_index_corrupt)
    return -1;
  // The write index counts every sample written so far; the read index and
  // the sink's latency are as they were when the server last reported them.
  const int64_t queued = std::max<int64_t>(0, timing->write_index - timing->read_index);
  const double latency_ms =
      static_cast<double>(
          timing->sink_usec +
          pa_bytes_to_usec(static_cast<uint64_t>(queued), pa_stream_get_sample_spec(stream_))) /
      1000.0;
  const pa_usec_t age = pa_timeval_age(&timing->timestamp);
  *at_ms = static_cast<double>(clock_->SteadyMs()) - static_cast<double>(age) / 1000.0;
  *playing = timing->playing != 0;
  return latency_ms;
}

void AudioOutput::SetVolume(float volume) {
  volume_ = std::max(0.0f, std::min(volume, 1.0f));
}

int64_t HeardMs(const SoundReading& reading, double now_ms) {
  if (reading.written_end_ms < 0)
    return -1;
  // A server that is not playing (filling its buffer first, or run dry)
  // holds the sound where it is.
  const double since_read_ms = reading.playing ? std::max(0.0, now_ms - reading.read_at_ms) : 0.0;
  const double heard =
      reading.written_end_ms - (reading.latency_ms - since_read_ms) * reading.media_per_ms;
  return static_cast<int64_t>(std::floor(
      std::max(reading.written_start_ms, std::min(heard, reading.written_end_ms))));
}

bool HeardAllWritten(const SoundReading& reading, double now_ms) {
  return reading.written_end_ms >= 0 && reading.playing &&
         now_ms - reading.read_at_ms >= reading.latency_ms;
}

int64_t AudioOutput::ClockMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return HeardMs(reading_, static_cast<double>(clock_->SteadyMs()));
}

SoundClock AudioOutput::Clock() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const double now_ms = static_cast<double>(clock_->SteadyMs());
  SoundClock clock;
  clock.heard_ms = HeardMs(reading_, now_ms);
  clock.started = clock.heard_ms >= 0 &&
                  static_cast<double>(clock.heard_ms) > std::floor(reading_.written_start_ms);
  clock.drained = queue_.empty() && !writing_ && HeardAllWritten(reading_, now_ms);
  return clock;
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
    writing_ = true;
    const uint64_t flushes = flushes_;
    lock.unlock();
    const float volume = volume_;
    if (volume < 1.0f) {
      for (int16_t& sample : chunk.samples)
        sample = static_cast<int16_t>(std::lrint(sample * volume));
    }
    pa_threaded_mainloop_lock(mainloop_);
    const bool written = WriteAll(chunk, flushes);
    if (written)
      TakeReading(chunk, chunk.samples.size(), flushes, /*ask_next=*/true);
    pa_threaded_mainloop_unlock(mainloop_);
    lock.lock();
    writing_ = false;
    if (flushes != flushes_) {
      // Flushed while this piece was being written: it goes too.
      lock.unlock();
      pa_threaded_mainloop_lock(mainloop_);
      FlushServer();
      pa_threaded_mainloop_unlock(mainloop_);
      lock.lock();
    }
  }
}

}  // namespace kxplayer
