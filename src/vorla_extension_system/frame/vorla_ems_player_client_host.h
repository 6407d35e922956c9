#ifndef SRC_VORLA_EXTENSION_SYSTEM_FRAME_VORLA_EMS_PLAYER_CLIENT_HOST_H_
#define SRC_VORLA_EXTENSION_SYSTEM_FRAME_VORLA_EMS_PLAYER_CLIENT_HOST_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/extension/common/media_frame_support.h"
#include "zarn/extension/extension_media_delegate.h"

namespace vorla_extension {

namespace ipc {
struct IPCMessage;
}

// The browser's end of the frames of extension children. A child announces a
// frame block with a 2008 and hands the block over as a descriptor beside it;
// on the IO task thread this host checks that the block is sealed against
// shrinking and holds the announced picture, hands its name to the page
// media-stream provider with a release callback that keeps the descriptor
// (the provider reads the block through it), counts the references the
// provider took, and gives the block back with a 2007 when the last one is
// released (at once when the provider took none). The descriptor is closed
// with the last reference to its callback, so the browser keeps no block of a
// child beyond its use; a block is anonymous memory, so nothing of it stays
// behind when a child dies.
//
// Everything the posted tasks and the release callback touch lives in a
// shared state: a release that arrives after the host is gone is dropped.
//
// As a media stream delegate it also passes frames of this process straight
// to the provider, without a block.
class VorlaEMSPlayerClientHost : public platform::cef::RefCounted,
                                 public zarn::extension::IExtensionMediaStreamDelegate,
                                 public Corvane::MediaApplyDelegate {
 public:
  // Sends one message to the process that hosts |extension_id|; false when it
  // could not be sent.
  using Sender = std::function<bool(const std::string& extension_id, const ipc::IPCMessage&)>;

  // Frames (each holding its block's descriptor) that may wait for the IO
  // task thread; a frame past it is given back at once, unshown.
  static constexpr size_t kMaxWaitingFrames = 64;

  explicit VorlaEMSPlayerClientHost(Sender sender);

  // Takes a child's 2008 (class 1001) from any thread and handles it on the IO
  // task thread; false for any other message.
  bool OnMessageReceived(const ipc::IPCMessage& message);

  // One reference of the provider to |block_name| is let go; from any thread.
  void OnShmReleaseCallback(const std::string& block_name, const std::string& extension_name);

  // IExtensionMediaStreamDelegate: -1 for a null provider, path or plane
  // (data for RGBA), else the provider's result.
  int RegisterProvider(const char* provider,
                       int length,
                       zarn::extension::IExtension* owner) override;
  int OnIncomingCapturedRGBAData(const char* provider,
                                 int provider_length,
                                 const char* path,
                                 int path_length,
                                 const uint8_t* data,
                                 int size,
                                 int width,
                                 int height,
                                 float frame_rate,
                                 int v10,
                                 int v11,
                                 int v12,
                                 int v13,
                                 int v14,
                                 const void* reserved) override;
  int OnIncomingCapturedI420Data(const char* provider,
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
                                 const char* extension_name) override;
  void OnError(int v1, int v2, int v3, int v4) override;

  // Blocks the provider still holds references to; a block counts until its
  // 2007 has been handed to the sender.
  size_t OutstandingBlockCount() const;

  struct State;

 protected:
  ~VorlaEMSPlayerClientHost() override;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_FRAME_VORLA_EMS_PLAYER_CLIENT_HOST_H_
