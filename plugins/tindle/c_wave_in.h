// The voice plug-in's microphone recorder: 16 kHz mono 16-bit capture through
// the wave-input layer, with a capture thread that appends the filled buffers
// to one block of at most 60 seconds (plus one buffer).
#ifndef PLUGINS_TINDLE_C_WAVE_IN_H_
#define PLUGINS_TINDLE_C_WAVE_IN_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/thread_message_queue.h"
#include "platform/audio/wave_in.h"

namespace tindle {

constexpr int kWaveBuffers = 16;
constexpr size_t kWaveBufferBytes = 960;                // 30 ms
constexpr size_t kMaxCapturedBytes = 32000u * 60u;       // 60 s

class CWaveIn {
 public:
  explicit CWaveIn(const platform::audio::AudioSettings& settings);
  // Stops the capture thread (bounded: the layer's reads end within a buffer
  // time), then releases the buffers and closes the device.
  ~CWaveIn();
  CWaveIn(const CWaveIn&) = delete;
  CWaveIn& operator=(const CWaveIn&) = delete;

  // True when recording began; false while a capture runs, or after a failed
  // start, which leaves no thread, buffer or device behind.
  bool Start();
  // A copy of the captured audio, taken under the recorder's lock.
  std::string Captured();
  int last_result() const { return result_; }
  bool thread_running() const { return thread_running_; }
  // Data notices the capture thread has taken, kept or not.
  int buffers_seen() const { return buffers_seen_; }
  // Runs in Start right after the device has begun to capture, before Start returns: a test
  // holds the start there to let the first buffers arrive first, as a loaded machine does.
  void set_after_device_start_for_testing(std::function<void(const CWaveIn&)> hook) {
    after_device_start_ = std::move(hook);
  }

 private:
  void CaptureLoop();
  bool OpenDevice();
  bool PrepareBuffers();
  void ReleaseBuffers();
  void CloseDevice();
  void StopThread();

  const platform::audio::AudioSettings settings_;
  platform::audio::WaveFormat format_;
  platform::audio::WaveInDevice* device_ = nullptr;
  int result_ = 0;
  std::thread thread_;
  bool thread_running_ = false;
  platform::audio::ThreadMessageQueue queue_;
  bool open_ = false;
  bool prepared_ = false;
  std::atomic<bool> recording_{false};
  std::atomic<int> buffers_seen_{0};
  std::function<void(const CWaveIn&)> after_device_start_;
  platform::audio::WaveHeader headers_[kWaveBuffers];
  std::vector<char> buffers_[kWaveBuffers];
  // Serialises preparing and re-adding headers and the captured block.
  std::recursive_mutex lock_;
  std::string captured_;
};

}  // namespace tindle

#endif  // PLUGINS_TINDLE_C_WAVE_IN_H_
