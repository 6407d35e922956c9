// The frames of a page stream as its encoder gets them: a copy in memory,
// turned as its sender asked, or a block of a child's pool read through the
// descriptor its release callback holds.
#ifndef PLATFORM_CEF_EMS_PAGE_FRAME_H_
#define PLATFORM_CEF_EMS_PAGE_FRAME_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/ems_provider.h"
#include "platform/cef/ref_counted.h"

namespace platform {
namespace cef {

// Whether a frame of this size is taken; larger ones are refused rather than
// allocated.
bool ValidFrameSize(int width, int height);

// What the encoder works on: an upright picture in memory, or a block of a
// child's pool that holds one, to be given back once it is encoded.
struct PendingFrame {
  std::chrono::system_clock::time_point arrived = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point came = std::chrono::steady_clock::now();
  uint64_t number = 0;  // of the stream's frames, from 1
  bool rgba = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // tight I420 planes one after another, or RGBA rows
  std::string block_name;
  std::string extension_name;
  RefPtr<CefEmsBufferReleaseCallback> release;

  ~PendingFrame() { GiveBack(); }

  bool in_block() const { return !block_name.empty(); }
  // The child gets its block back.
  void GiveBack() {
    if (release) {
      release->OnBufferRelease(block_name.c_str(), static_cast<int>(block_name.size()),
                               extension_name.c_str(), static_cast<int>(extension_name.size()));
    }
    release = nullptr;
    block_name.clear();
  }
};

// The frame's JPEG picture into |out|; false when it cannot be made (a block
// no longer sealed or holding the frame whole among them).
bool EncodeFrame(const PendingFrame& frame, std::string* out);

// Turns a frame in a child's block into one in memory and gives the block
// back; false when the block cannot be read. The frame's size was checked as
// it came.
bool CopyOutOfBlock(PendingFrame* frame);

// The frame's one copy, turned as the sender asked: 90, 180 and 270 turn it
// clockwise, a value above 360 mirrors it left to right, any other value
// keeps it as it is. Null when it cannot be turned.
std::unique_ptr<PendingFrame> CopyI420(const uint8_t* y,
                                       const uint8_t* u,
                                       const uint8_t* v,
                                       int y_stride,
                                       int u_stride,
                                       int v_stride,
                                       int width,
                                       int height,
                                       int rotation);
std::unique_ptr<PendingFrame> CopyRgba(const uint8_t* data, int width, int height, int rotation);

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_EMS_PAGE_FRAME_H_
