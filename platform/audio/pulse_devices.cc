/*
 * Lists the sinks and sources of a PulseAudio server and reads or sets its default sink, each as
 * one blocking call. Every call builds a PulseSession, whose constructor connects, and gives up
 * with the session's error if it is not ready. Otherwise it starts one asynchronous request and
 * passes it to Wait, which turns the loop while the callback writes the answer through its data
 * pointer. The callbacks run on the calling thread inside that loop, so the results need no lock.
 */
#include "platform/audio/pulse_devices.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

namespace platform {
namespace audio {
namespace {

// One connection on a private main loop, driven on the calling thread.
class PulseSession {
 public:
  // The deadline is fixed before connecting and covers the request too: if connecting takes 2000
  // of 5000 ms, 3000 are left for Wait.
  explicit PulseSession(int timeout_ms)
      : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {
    loop_ = pa_mainloop_new();
    if (!loop_)
      return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "zarnclient");
    if (!context_)
      return;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error_ = -pa_context_errno(context_);
      return;
    }
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) {
        ready_ = true;
        return;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) {
        error_ = -pa_context_errno(context_);
        // A context can end without an error code, and a 0 here would read as success to the
        // caller.
        if (error_ == 0)
          error_ = -PA_ERR_CONNECTIONREFUSED;
        return;
      }
      if (!Iterate())
        return;
    }
  }
  // The context works through the loop's API, so it has to go before the loop is freed.
  ~PulseSession() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_)
      pa_mainloop_free(loop_);
  }

  bool ready() const { return ready_; }
  // Meant for a session that is not ready. It never gives 0, even when creating the loop or
  // context failed without setting error_.
  int error() const { return error_ ? error_ : -PA_ERR_INTERNAL; }
  pa_context* context() { return context_; }

  // Runs the loop until |operation| is done; 0 or the error.
  int Wait(pa_operation* operation) {
    // A null operation means the request could not even be started. Otherwise Wait takes over the
    // reference and drops it at the end.
    if (!operation)
      return -pa_context_errno(context_);
    int result = 0;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      if (!Iterate()) {
        // Once cancelled, the operation no longer calls back, so nothing is written to the
        // caller's result after the return.
        pa_operation_cancel(operation);
        result = error_;
        break;
      }
    }
    pa_operation_unref(operation);
    return result;
  }

 private:
  bool Iterate() {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                          deadline_ - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      error_ = -PA_ERR_TIMEOUT;
      return false;
    }
    // prepare takes microseconds and limits how long poll may sleep; dispatch then runs the
    // callbacks. The three must run in this order.
    if (pa_mainloop_prepare(loop_, static_cast<int>(left)) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0) {
      error_ = -PA_ERR_INTERNAL;
      return false;
    }
    return true;
  }

  std::chrono::steady_clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
  int error_ = 0;
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  if (eol || !info)
    return;
  static_cast<std::vector<PulseDevice>*>(data)->push_back(
      PulseDevice{info->name ? info->name : "", info->description ? info->description : "", false});
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  if (eol || !info)
    return;
  // Only a monitor source carries the index of a sink; others have PA_INVALID_INDEX.
  static_cast<std::vector<PulseDevice>*>(data)->push_back(
      PulseDevice{info->name ? info->name : "", info->description ? info->description : "",
                  info->monitor_of_sink != PA_INVALID_INDEX});
}

struct Outcome {
  bool success = false;
};

void OnSuccess(pa_context*, int success, void* data) {
  static_cast<Outcome*>(data)->success = success != 0;
}

void OnServerInfo(pa_context*, const pa_server_info* info, void* data) {
  // Without a default sink the caller's string keeps its old value.
  if (info && info->default_sink_name)
    *static_cast<std::string*>(data) = info->default_sink_name;
}

}  // namespace

int ListPulseSinks(std::vector<PulseDevice>* sinks, int timeout_ms) {
  PulseSession session(timeout_ms);
  if (!session.ready())
    return session.error();
  // Cleared only after connecting, so a failed connection leaves the caller's list as it was.
  sinks->clear();
  return session.Wait(pa_context_get_sink_info_list(session.context(), &OnSink, sinks));
}

int ListPulseSources(std::vector<PulseDevice>* sources, int timeout_ms) {
  PulseSession session(timeout_ms);
  if (!session.ready())
    return session.error();
  sources->clear();
  return session.Wait(pa_context_get_source_info_list(session.context(), &OnSource, sources));
}

int SetDefaultPulseSink(const std::string& name, int timeout_ms) {
  PulseSession session(timeout_ms);
  if (!session.ready())
    return session.error();
  Outcome outcome;
  const int result = session.Wait(
      pa_context_set_default_sink(session.context(), name.c_str(), &OnSuccess, &outcome));
  if (result != 0)
    return result;
  return outcome.success ? 0 : -pa_context_errno(session.context());
}

int GetDefaultPulseSink(std::string* name, int timeout_ms) {
  PulseSession session(timeout_ms);
  if (!session.ready())
    return session.error();
  return session.Wait(pa_context_get_server_info(session.context(), &OnServerInfo, name));
}

}  // namespace audio
}  // namespace platform
