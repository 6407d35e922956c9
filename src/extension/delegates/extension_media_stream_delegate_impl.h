/*
 * Declares the in-process receiver of plug-in video, which joins two roles: the interface that
 * plug-ins push frames into, and the listener handling inherited from MediaApplyDelegate. A frame
 * enters through one of the two capture methods and leaves through the listeners and the provider
 * within the same call. The class adds no data members of its own.
 */
#ifndef SRC_EXTENSION_DELEGATES_EXTENSION_MEDIA_STREAM_DELEGATE_IMPL_H_
#define SRC_EXTENSION_DELEGATES_EXTENSION_MEDIA_STREAM_DELEGATE_IMPL_H_

#include "src/extension/common/media_frame_support.h"
#include "zarn/extension/extension_media_delegate.h"

namespace Corvane {

// Frames of plug-ins in this process: each goes to every registered listener
// and then to the page media-stream provider. Owned by the host.
class ExtensionMediaStreamDelegateImpl : public zarn::extension::IExtensionMediaStreamDelegate,
                                         public MediaApplyDelegate {
 public:
  ExtensionMediaStreamDelegateImpl();
  ~ExtensionMediaStreamDelegateImpl() override;

  // The owner pointer is not kept, so registering does not extend or tie the delegate to the
  // plug-in's lifetime.
  int RegisterProvider(const char* provider,
                       int length,
                       zarn::extension::IExtension* owner) override;
  // Returns -1 for a frame that fails the pointer check, otherwise the provider's result. The
  // reserved pointer is ignored.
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
  // Follows the same return rule as the RGBA method. The extension name is ignored, so listeners
  // cannot tell from this call which plug-in sent the frame.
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
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_DELEGATES_EXTENSION_MEDIA_STREAM_DELEGATE_IMPL_H_
