// Frame listeners for tests and benchmarks: a quiet one that lets every frame
// go by and does nothing else (the cheapest listener there can be), and a
// counting one. The counts are atomic because frames may come from several
// threads at once.
#ifndef TESTING_SUPPORT_MEDIA_LISTENERS_H_
#define TESTING_SUPPORT_MEDIA_LISTENERS_H_

#include <stdint.h>

#include <atomic>

#include "zarn/extension/extension_media_delegate.h"

namespace zarn_testing {

// With |kCounts|, counts the I420 and RGBA frames and keeps the last I420
// frame's width and rotation; always answers 0.
template <bool kCounts>
class MediaListener : public IExtensionMediaListener {
 public:
  int OnIncomingCapturedRGBAData(const char*,
                                 int,
                                 const char*,
                                 int,
                                 const uint8_t*,
                                 int,
                                 int,
                                 int,
                                 float,
                                 int,
                                 int,
                                 int,
                                 int,
                                 int) override {
    if constexpr (kCounts)
      ++rgba_frames_;
    return 0;
  }
  int OnIncomingCapturedI420Data(const char*,
                                 int,
                                 const char*,
                                 int,
                                 const uint8_t*,
                                 const uint8_t*,
                                 const uint8_t*,
                                 int,
                                 int,
                                 int,
                                 [[maybe_unused]] int width,
                                 int,
                                 float,
                                 [[maybe_unused]] int rotation,
                                 int64_t,
                                 int) override {
    if constexpr (kCounts) {
      last_width_ = width;
      last_rotation_ = rotation;
      ++frames_;
    }
    return 0;
  }

  int frames() const { return frames_.load(); }
  int rgba_frames() const { return rgba_frames_.load(); }
  int last_width() const { return last_width_.load(); }
  int last_rotation() const { return last_rotation_.load(); }

 private:
  std::atomic<int> frames_{0};
  std::atomic<int> rgba_frames_{0};
  std::atomic<int> last_width_{0};
  std::atomic<int> last_rotation_{0};
};

using QuietMediaListener = MediaListener<false>;
using CountingMediaListener = MediaListener<true>;

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_MEDIA_LISTENERS_H_
