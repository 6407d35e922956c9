#include "platform/cef/ems_page_frame.h"

#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/rotate_argb.h>

#include "platform/cef/ems_frame_jpeg.h"
#include "platform/os/sealed_block.h"

namespace platform {
namespace cef {

namespace {

// Larger frames are refused rather than allocated.
constexpr int kMaxSide = 8192;

size_t I420Size(int width, int height) {
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  return static_cast<size_t>(width) * height + 2 * chroma;
}

bool EncodeTightI420(const uint8_t* bytes, int width, int height, std::string* out) {
  const int chroma_width = (width + 1) / 2;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(chroma_width) * ((height + 1) / 2);
  return EncodeI420Jpeg(bytes, bytes + luma, bytes + luma + chroma, width, chroma_width,
                        chroma_width, width, height, kEmsJpegQuality, out);
}

// Encodes the picture straight from the block, which goes back once its
// picture exists. The block comes only as the descriptor its release callback
// holds; it belongs to the child, which could resize a block that is not
// sealed against it at any time, and a view of a block cut short faults
// (SIGBUS) on the pages cut off. So a block that is not sealed against
// shrinking, or no longer holds the frame whole, is dropped. A child that
// writes into its block while it is encoded spoils only its own picture: the
// encoder reads the planes within the frame's size and nothing else.
bool EncodeBlock(const PendingFrame& frame, std::string* out) {
  const int fd = frame.release ? frame.release->block_descriptor() : -1;
  bool encoded = false;
  platform::os::ReadSealedBlock(fd, I420Size(frame.width, frame.height), [&](const void* view) {
    encoded = EncodeTightI420(static_cast<const uint8_t*>(view), frame.width, frame.height, out);
  });
  return encoded;
}

libyuv::RotationMode RotationModeOf(int rotation) {
  switch (rotation) {
    case 90:
      return libyuv::kRotate90;
    case 180:
      return libyuv::kRotate180;
    case 270:
      return libyuv::kRotate270;
    default:
      return libyuv::kRotate0;
  }
}

}  // namespace

bool ValidFrameSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

bool EncodeFrame(const PendingFrame& frame, std::string* out) {
  if (frame.in_block())
    return EncodeBlock(frame, out);
  if (frame.rgba) {
    return EncodeRgbaJpeg(frame.pixels.data(), frame.width * 4, frame.width, frame.height,
                          kEmsJpegQuality, out);
  }
  return EncodeTightI420(frame.pixels.data(), frame.width, frame.height, out);
}

bool CopyOutOfBlock(PendingFrame* frame) {
  const int fd = frame->release ? frame->release->block_descriptor() : -1;
  const size_t size = I420Size(frame->width, frame->height);
  const bool copied = platform::os::ReadSealedBlock(fd, size, [&](const void* view) {
    const uint8_t* bytes = static_cast<const uint8_t*>(view);
    frame->pixels.assign(bytes, bytes + size);
  });
  frame->GiveBack();
  return copied;
}

std::unique_ptr<PendingFrame> CopyI420(const uint8_t* y,
                                       const uint8_t* u,
                                       const uint8_t* v,
                                       int y_stride,
                                       int u_stride,
                                       int v_stride,
                                       int width,
                                       int height,
                                       int rotation) {
  auto frame = std::make_unique<PendingFrame>();
  const bool turned = rotation == 90 || rotation == 270;
  frame->width = turned ? height : width;
  frame->height = turned ? width : height;
  frame->pixels.resize(I420Size(width, height));
  uint8_t* dy = frame->pixels.data();
  const int dcw = (frame->width + 1) / 2;
  uint8_t* du = dy + static_cast<size_t>(frame->width) * frame->height;
  uint8_t* dv = du + static_cast<size_t>(dcw) * ((frame->height + 1) / 2);
  int result;
  if (rotation > 360) {
    result = libyuv::I420Mirror(y, y_stride, u, u_stride, v, v_stride, dy, frame->width, du, dcw,
                                dv, dcw, width, height);
  } else {
    result = libyuv::I420Rotate(y, y_stride, u, u_stride, v, v_stride, dy, frame->width, du, dcw,
                                dv, dcw, width, height, RotationModeOf(rotation));
  }
  if (result != 0)
    return nullptr;
  return frame;
}

std::unique_ptr<PendingFrame> CopyRgba(const uint8_t* data, int width, int height, int rotation) {
  auto frame = std::make_unique<PendingFrame>();
  frame->rgba = true;
  const bool turned = rotation == 90 || rotation == 270;
  frame->width = turned ? height : width;
  frame->height = turned ? width : height;
  frame->pixels.resize(static_cast<size_t>(width) * height * 4);
  // libyuv moves whole 4-byte pixels, whatever their channel order.
  int result;
  if (rotation > 360) {
    result =
        libyuv::ARGBMirror(data, width * 4, frame->pixels.data(), frame->width * 4, width, height);
  } else {
    result = libyuv::ARGBRotate(data, width * 4, frame->pixels.data(), frame->width * 4, width,
                                height, RotationModeOf(rotation));
  }
  if (result != 0)
    return nullptr;
  return frame;
}

}  // namespace cef
}  // namespace platform
