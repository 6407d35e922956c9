/*
 * Turns each I420 frame into an upright picture in a pooled shared-memory block and announces that
 * block to the browser. An incoming frame is checked, shown to the local listeners, measured,
 * copied into a block and then sent as a message carrying the block's name and descriptor. After a
 * successful send the block stays in use until OnMessageReceived gets its name back; when the copy
 * or the send fails, the block returns to the pool at once. The pool is therefore the state shared
 * by the sending and the receiving side.
 */
#include "src/vorla_extension_system/frame/vorla_ems_player_client.h"

#include <initializer_list>
#include <utility>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

#include "platform/os/peer_copy.h"
#include "src/extension/common/media_frame_support.h"
#include "src/logging/logging.h"
#include "src/vorla_extension_system/frame/i420_block_layout.h"
#include "src/vorla_extension_system/frame/shared_memory_pool.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_message.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"

namespace vorla_extension {
namespace {

// Rotations above this ask for a left-right mirror.
constexpr int kMirrorAbove = 360;

// Only 90, 180 and 270 turn the picture. Anything else that gets here, such as 45, -90 or exactly
// 360, falls to the default and is copied unturned; 0 and values above 360 are handled by the
// caller beforehand.
libyuv::RotationMode ModeFor(int rotation) {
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

// Both arguments must be usable: the methods call the sender and dereference the pool without
// testing either.
VorlaEMSPlayerClient::VorlaEMSPlayerClient(Sender sender, std::shared_ptr<SharedMemoryPool> pool)
    : sender_(std::move(sender)), pool_(std::move(pool)) {}

VorlaEMSPlayerClient::~VorlaEMSPlayerClient() = default;

bool VorlaEMSPlayerClient::OnMessageReceived(const ipc::IPCMessage& message) {
  // False leaves the message to other handlers. Past this test the answer is true even for a body
  // that can't be read, because the message was of this kind.
  if (message.message_class != ipc::kMessageClassAnswer || message.message_id != ipc::kVideoFrameFree)
    return false;
  ipc::content::ContentVideoFrameFree body;
  if (!ipc::ReadBody(message.payload, &body)) {
    LOG(WARNING) << "[VorlaEMSPlayerClient::OnVideoFrameFree] unreadable body";
    return true;
  }
  // An empty name stands for no block, so the message is consumed and the pool is left alone.
  if (!body.shm_id.empty())
    pool_->ReleaseSharedMemory(body.shm_id);
  return true;
}

int VorlaEMSPlayerClient::RegisterProvider(const char*, int, zarn::extension::IExtension*) {
  return 0;
}

int VorlaEMSPlayerClient::OnIncomingCapturedRGBAData(const char*,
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
                                                     int,
                                                     const void*) {
  // The refusal is unconditional: no listener is told and no block is taken.
  return -1;
}

int VorlaEMSPlayerClient::OnIncomingCapturedI420Data(const char* provider,
                                                     int provider_length,
                                                     const char* path,
                                                     int path_length,
                                                     const uint8_t* y,
                                                     const uint8_t* u,
                                                     const uint8_t* v,
                                                     int y_stride,
                                                     int u_stride,
                                                     int v_stride,
                                                     int width,
                                                     int height,
                                                     float frame_rate,
                                                     int rotation,
                                                     int64_t reserved1,
                                                     int reserved2,
                                                     const char* extension_name) {
  // This has to come first, since the listeners get these pointers and strings are later built
  // from provider and path. The extension name is not part of the check.
  if (!Corvane::IsI420FrameLegal("[VorlaEMSPlayerClient::IsVideoFrameDataLegal]", provider, path,
                                 y, u, v))
    return -1;
  // Listeners get the frame as it arrived, with its own strides, size and rotation. They run
  // before the size check and the copy, so they also see frames for which this method then returns
  // -1.
  listeners_.ForEach([&](IExtensionMediaListener* listener) {
    listener->OnIncomingCapturedI420Data(provider, provider_length, path, path_length, y, u, v,
                                         y_stride, u_stride, v_stride, width, height, frame_rate,
                                         rotation, reserved1, reserved2);
  });
  I420BlockLayout layout;
  if (!ComputeI420BlockLayout(width, height, rotation, &layout)) {
    LOG(ERROR) << "[VorlaEMSPlayerClient::OnIncomingCapturedI420Data] refused a " << width << "x"
               << height << " frame, path=" << path;
    return -1;
  }
  std::shared_ptr<SharedMemory> block = AllocSharedMemory(
      provider, path, y, u, v, y_stride, u_stride, v_stride, width, height, rotation, layout);
  if (!block)
    return -1;
  // The name is copied out now because the block pointer is moved into the message below, while
  // the failure path still needs the name for its log line and the release.
  const std::string block_name = block->name();

  // The browser is told the block picture's size, which for a quarter turn is
  // the frame's size swapped; the picture in the block is upright.
  ipc::content::ContentVideoFrameAvailable body;
  // Provider and path are read up to their terminating NUL; the length arguments only go to the
  // listeners.
  body.provider_name = provider;
  body.path = path;
  body.width = layout.width;
  body.height = layout.height;
  body.frame_rate = frame_rate;
  body.reserved64 = reserved1;
  body.reserved32 = reserved2;
  body.shm_id = block_name;
  // A null extension name becomes an empty string, as building a std::string from a null pointer
  // is undefined.
  body.extension_name = extension_name ? extension_name : "";
  ipc::IPCMessage message;
  const bool built = ipc::BuildVideoFrameAvailable(body, &message);
  // The block itself travels as a read-only descriptor beside its name.
  message.handed_block = std::move(block);
  // A message that could not be built is never passed to the sender; both failures end in the same
  // release.
  if (!built || !sender_(message)) {
    // Nobody will give this block back; it serves the next frame instead.
    LOG(WARNING) << "[VorlaEMSPlayerClient::OnIncomingCapturedI420Data] frame not sent, shm_id:"
                 << block_name;
    pool_->ReleaseSharedMemory(block_name);
    return -1;
  }
  return 0;
}

std::shared_ptr<SharedMemory> VorlaEMSPlayerClient::AllocSharedMemory(const char* provider,
                                                    const char* path,
                                                    const uint8_t* y,
                                                    const uint8_t* u,
                                                    const uint8_t* v,
                                                    int y_stride,
                                                    int u_stride,
                                                    int v_stride,
                                                    int width,
                                                    int height,
                                                    int rotation,
                                                    const I420BlockLayout& layout) {
  const int64_t total = layout.total_size();
  // The narrowing loses nothing while sides stay within 16384: the largest picture takes 16384 x
  // 16384 x 3 / 2 = 402653184 bytes, well inside 32 bits.
  std::shared_ptr<SharedMemory> block = pool_->AllocSharedMemory(static_cast<uint32_t>(total));
  if (!block) {
    LOG(WARNING) << " shared memory is null,path=" << path << "provider_name = " << provider;
    return nullptr;
  }
  if (!block->memory()) {
    LOG(ERROR) << "[VorlaEMSPlayerClient::AllocSharedMemory]"
               << " shared memory data is null";
    return nullptr;
  }
  // The planes lie back to back without padding. For an upright 640x480 picture U starts at
  // 307200, V at 384000, and the block's picture ends at 460800.
  uint8_t* dst_y = static_cast<uint8_t*>(block->memory());
  uint8_t* dst_u = dst_y + layout.y_size();
  uint8_t* dst_v = dst_u + layout.chroma_size();
  // Each of the copies below writes every byte of the block picture (odd
  // sides included: the chroma planes are rounded up on both ends), so the
  // block is not cleared first; that would be a second pass over the frame.
  int result = 0;
  // All three strides must match, because a single run would otherwise carry the row padding along
  // and shift every later row. A 640-wide frame with a luma stride of 704 goes to the row-by-row
  // copy instead.
  if (rotation == 0 && y_stride == layout.width && u_stride == layout.chroma_width &&
      v_stride == layout.chroma_width) {
    // Planes as tight as the block's: each is one run of bytes, written
    // around this CPU's caches, since the browser reads it on another CPU
    // and a block used again sits in that CPU's cache from its last frame.
    platform::os::CopyForPeer(dst_y, y, static_cast<size_t>(layout.y_size()));
    platform::os::CopyForPeer(dst_u, u, static_cast<size_t>(layout.chroma_size()));
    platform::os::CopyForPeer(dst_v, v, static_cast<size_t>(layout.chroma_size()));
  } else if (rotation == 0) {
    result = libyuv::I420Copy(y, y_stride, u, u_stride, v, v_stride, dst_y, layout.width, dst_u,
                              layout.chroma_width, dst_v, layout.chroma_width, width, height);
  } else if (rotation > kMirrorAbove) {
    // Mirroring adds no turn: a rotation of 450 is flipped left to right but not also rotated by
    // 90.
    result = libyuv::I420Mirror(y, y_stride, u, u_stride, v, v_stride, dst_y, layout.width, dst_u,
                                layout.chroma_width, dst_v, layout.chroma_width, width, height);
  } else {
    // Width and height are those of the source, while the destination strides come from the turned
    // picture. A 640x480 frame at 90 degrees is written as 480x640, with strides of 480 for Y and
    // 240 for U and V.
    result = libyuv::I420Rotate(y, y_stride, u, u_stride, v, v_stride, dst_y, layout.width, dst_u,
                                layout.chroma_width, dst_v, layout.chroma_width, width, height,
                                ModeFor(rotation));
  }
  if (result != 0) {
    // The block was never announced, so it can serve the next frame at once.
    LOG(WARNING) << "[VorlaEMSPlayerClient::AllocSharedMemory] copy failed, result = " << result;
    // The release must happen here, since the caller receives only null and has no name to release
    // by.
    pool_->ReleaseSharedMemory(block->name());
    return nullptr;
  }
  return block;
}

// Errors reported to this delegate are ignored; nothing is forwarded to the browser.
void VorlaEMSPlayerClient::OnError(int, int, int, int) {}

}  // namespace vorla_extension
