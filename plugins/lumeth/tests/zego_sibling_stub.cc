// A small stand-in for the ZEGO sibling's library, built three ways: with no
// exchange export, with only the frame input, and with all three. The test
// drives it through its stub_ functions.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/lumeth/zego_exchange.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex lock;
ZegoVideoReceiver video_receiver = nullptr;
ZegoAudioReceiver audio_receiver = nullptr;
std::atomic<int> frames_in{0};
std::atomic<int> last_width{0};
std::atomic<int> null_installs{0};

[[maybe_unused]] int FrameInput(const uint8_t*,
               const uint8_t*,
               const uint8_t*,
               int,
               int,
               int,
               int width,
               int,
               uint32_t,
               int) {
  last_width = width;
  ++frames_in;
  return 0;
}
}  // namespace

#if STUB_EXPORTS >= 1
STUB_EXPORT ZegoFrameInput get_external_video_data_callback() {
  return &FrameInput;
}
#endif

#if STUB_EXPORTS >= 3
STUB_EXPORT void install_zego_video_data_callback(ZegoVideoReceiver receiver) {
  std::lock_guard<std::mutex> guard(lock);
  video_receiver = receiver;
  if (!receiver)
    ++null_installs;
}
STUB_EXPORT void install_zego_audio_data_callback(ZegoAudioReceiver receiver) {
  std::lock_guard<std::mutex> guard(lock);
  audio_receiver = receiver;
  if (!receiver)
    ++null_installs;
}
#endif

// Sends one flat-grey frame of width x height for |stream_id|; false without
// a receiver.
STUB_EXPORT bool stub_send_frame(const char* stream_id, int width, int height, int luma) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, 128);
  memset(frame.data(), luma, static_cast<size_t>(width) * height);
  std::lock_guard<std::mutex> guard(lock);
  if (!video_receiver)
    return false;
  video_receiver(frame.data(), 0, 0, 0, 0, 0, stream_id, width, height);
  return true;
}
STUB_EXPORT int stub_frames_in() {
  return frames_in;
}
STUB_EXPORT int stub_last_width() {
  return last_width;
}
STUB_EXPORT int stub_null_installs() {
  return null_installs;
}
STUB_EXPORT bool stub_has_audio_receiver() {
  std::lock_guard<std::mutex> guard(lock);
  return audio_receiver != nullptr;
}
