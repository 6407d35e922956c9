/*
 * Holds a player's scale setting with the planes it scales into, and passes each decoded frame on
 * to the host. One lock guards the setting and the planes, and sending keeps it until the host
 * call returns, so a change of size from another thread waits rather than resizing planes in use.
 */
#include "plugins/lumeth/player_frames.h"

#include <libyuv.h>

#include "plugins/lumeth/capture_pixel_budget.h"
#include "plugins/lumeth/host_frames.h"
#include "plugins/lumeth/media_stream_engine.h"

namespace lumeth {
namespace {

int RoundUpTo4(int value) {
  const int remainder = value % 4;
  // 638 becomes 640, while 640 stays.
  return remainder > 0 ? value - remainder + 4 : value;
}

}  // namespace

void PlayerScale::Set(bool on, int width, int height) {
  std::lock_guard<std::mutex> lock(lock_);
  on_ = on;
  dropping_ = false;
  width_ = RoundUpTo4(width);
  height_ = RoundUpTo4(height);
  const size_t luma = static_cast<size_t>(width_) * height_;
  y_.assign(luma, 0);
  // Both sides are multiples of 4, so a quarter of the luma is exactly one half-width, half-height
  // plane: 640 x 360 gives 230400 and 57600.
  u_.assign(luma / 4, 0);
  v_.assign(luma / 4, 0);
}

void PlayerScale::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  y_.clear();
  u_.clear();
  v_.clear();
  on_ = false;
}

void PlayerScale::Settings(bool* on, int* width, int* height, int* strides) {
  std::lock_guard<std::mutex> lock(lock_);
  *on = on_;
  *width = width_;
  *height = height_;
  strides[0] = width_;
  strides[1] = width_ / 2;
  strides[2] = width_ / 2;
}

void PlayerScale::SendToHost(const std::string& path,
                             const VantorMediaSdk::MediaFrame& frame,
                             int rotation) {
  std::lock_guard<std::mutex> lock(lock_);
  if (on_ && width_ > 0 && height_ > 0) {
    // The budget is asked for the size scaled to, not the size received; frames sent unscaled do
    // not ask it.
    if (!CapturePixelBudget::Instance().AdmitScaled(static_cast<long long>(width_) * height_)) {
      if (!dropping_) {
        // Only Set clears this mark, so a later admitted frame does not bring a second log line.
        dropping_ = true;
        MediaStreamEngine::GetInstance().Log(
            3, "[PlayerScale] " + path + ": frames past the pixel budget are not scaled, dropped");
      }
      return;
    }
    const int half = width_ / 2;
    libyuv::I420Scale(frame.y, frame.strideY, frame.u, frame.strideU, frame.v, frame.strideV,
                      frame.width, frame.height, y_.data(), width_, u_.data(), half, v_.data(),
                      half, width_, height_, libyuv::kFilterNone);
    SendI420ToHost(path, y_.data(), u_.data(), v_.data(), width_, half, half, width_, height_,
                   rotation);
    return;
  }
  SendI420ToHost(path, frame.y, frame.u, frame.v, frame.strideY, frame.strideU, frame.strideV,
                 frame.width, frame.height, rotation);
}

}  // namespace lumeth
