#ifndef SRC_VORLA_EXTENSION_SYSTEM_FRAME_VORLA_EMS_PLAYER_CLIENT_H_
#define SRC_VORLA_EXTENSION_SYSTEM_FRAME_VORLA_EMS_PLAYER_CLIENT_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "src/extension/common/media_frame_support.h"
#include "zarn/extension/extension_media_delegate.h"

namespace vorla_extension {

class SharedMemory;
class SharedMemoryPool;
struct I420BlockLayout;

namespace ipc {
struct IPCMessage;
}

// The media stream delegate of an extension child. Each I420 frame is copied
// (rotated or mirrored as asked) into a block of the pool and announced to the
// browser with a 2008, the block's read-only descriptor beside it; the
// browser's 2007 gives the block back. RGBA frames
// do not cross processes.
class VorlaEMSPlayerClient : public zarn::extension::IExtensionMediaStreamDelegate,
                             public Corvane::MediaApplyDelegate {
 public:
  // Sends one message to the browser; false when it could not be sent.
  using Sender = std::function<bool(const ipc::IPCMessage&)>;

  VorlaEMSPlayerClient(Sender sender, std::shared_ptr<SharedMemoryPool> pool);
  ~VorlaEMSPlayerClient() override;
  VorlaEMSPlayerClient(const VorlaEMSPlayerClient&) = delete;
  VorlaEMSPlayerClient& operator=(const VorlaEMSPlayerClient&) = delete;

  // Takes the browser's 2007 (class 1001): the named block goes back to the
  // pool. False for any other message.
  bool OnMessageReceived(const ipc::IPCMessage& message);

  SharedMemoryPool* pool() const { return pool_.get(); }

  // IExtensionMediaStreamDelegate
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
  // 0 when the frame was announced; -1 for a null argument, a side <= 0 or
  // larger than 16384, no block, or a failed send.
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

 private:
  // A block that holds the frame's picture, or null.
  std::shared_ptr<SharedMemory> AllocSharedMemory(const char* provider,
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
                                const I420BlockLayout& layout);

  Sender sender_;
  std::shared_ptr<SharedMemoryPool> pool_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_FRAME_VORLA_EMS_PLAYER_CLIENT_H_
