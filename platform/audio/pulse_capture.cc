// Capture from a PulseAudio server: the one the environment names
// (PULSE_SERVER) or the user's default, never one spawned for us. The stream
// runs on a main loop of our own that each read drives for at most its
// time-out, so a source that delivers nothing (a pipe source without a
// writer, a stalled server) cannot hold the device thread.
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/audio/capture_source.h"
#include "platform/audio/wave_in.h"

namespace platform {
namespace audio {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConnectTimeoutMs = 5000;

class PulseCapture : public CaptureSource {
 public:
  PulseCapture() : loop_(pa_mainloop_new()) {}
  ~PulseCapture() override {
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_)
      pa_mainloop_free(loop_);
  }

  bool Open(const WaveFormat& format, const std::string& device) {
    if (!loop_)
      return false;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "zarnclient");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return false;
    if (!WaitFor([this] { return ContextState(); }))
      return false;
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = format.samples_per_sec;
    spec.channels = static_cast<uint8_t>(format.channels);
    stream_ = pa_stream_new(context_, "microphone", &spec, nullptr);
    if (!stream_)
      return false;
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = format.avg_bytes_per_sec * 30 / 1000;  // one buffer
    if (pa_stream_connect_record(stream_, device.empty() ? nullptr : device.c_str(), &attributes,
                                 PA_STREAM_ADJUST_LATENCY) < 0)
      return false;
    return WaitFor([this] { return StreamState(); });
  }

  long Read(char* data, size_t size, int timeout_ms) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t got = 0;
    while (got < size) {
      if (offset_ < pending_.size()) {
        const size_t n = std::min(size - got, pending_.size() - offset_);
        std::memcpy(data + got, pending_.data() + offset_, n);
        offset_ += n;
        got += n;
        continue;
      }
      const void* fragment = nullptr;
      size_t length = 0;
      if (pa_stream_peek(stream_, &fragment, &length) < 0)
        return -1;
      if (length > 0) {
        // A hole in the stream (no data pointer) is silence.
        if (fragment)
          pending_.assign(static_cast<const char*>(fragment), length);
        else
          pending_.assign(length, '\0');
        offset_ = 0;
        pa_stream_drop(stream_);
        continue;
      }
      if (StreamState() < 0)
        return -1;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !Iterate(static_cast<int>(left)))
        break;
    }
    return static_cast<long>(got);
  }
  const char* name() const override { return "pulse"; }

 private:
  // 1 ready, 0 still connecting, -1 failed.
  int ContextState() const {
    const pa_context_state_t s = pa_context_get_state(context_);
    return s == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(s) ? 0 : -1;
  }
  int StreamState() const {
    if (ContextState() < 0)
      return -1;
    const pa_stream_state_t s = pa_stream_get_state(stream_);
    return s == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(s) ? 0 : -1;
  }
  // Runs the loop once, waiting at most timeout_ms for something to happen.
  bool Iterate(int timeout_ms) {
    return pa_mainloop_prepare(loop_, timeout_ms * 1000) >= 0 && pa_mainloop_poll(loop_) >= 0 &&
           pa_mainloop_dispatch(loop_) >= 0;
  }
  template <typename State>
  bool WaitFor(State state) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
      const int s = state();
      if (s != 0)
        return s > 0;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !Iterate(static_cast<int>(left)))
        return false;
    }
  }

  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string pending_;  // the rest of the last fragment
  size_t offset_ = 0;
};

}  // namespace

std::unique_ptr<CaptureSource> OpenPulseCapture(const WaveFormat& format,
                                                const std::string& device) {
  auto capture = std::make_unique<PulseCapture>();
  if (!capture->Open(format, device))
    return nullptr;
  return capture;
}

}  // namespace audio
}  // namespace platform
