// Video frames from plug-ins to the core, and the listeners that watch them.
#ifndef ZARN_EXTENSION_EXTENSION_MEDIA_DELEGATE_H_
#define ZARN_EXTENSION_EXTENSION_MEDIA_DELEGATE_H_

#include <cstdint>

// Receives every frame that media plug-ins hand to the core, synchronously on
// the sender's thread while the planes are valid. Declared outside the
// zarn::extension namespace; results are ignored.
class IExtensionMediaListener {
 public:
  virtual ~IExtensionMediaListener() {}
  virtual int OnIncomingCapturedRGBAData(const char* provider,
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
                                         int v14) = 0;
  virtual int OnIncomingCapturedI420Data(const char* provider,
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
                                         int reserved2) = 0;
};

namespace zarn {
namespace extension {

class IExtension;

// Frames from a plug-in to the pages. The caller owns the planes, which need
// only stay valid during the call; the host copies what it keeps.
class IExtensionMediaStreamDelegate {
 public:
  virtual ~IExtensionMediaStreamDelegate() {}
  // Announces the provider name of the calling extension. Answers 0.
  virtual int RegisterProvider(const char* provider, int length, IExtension* owner) = 0;
  // Values v10 to v14 pass through unchanged; reserved is ignored.
  virtual int OnIncomingCapturedRGBAData(const char* provider,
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
                                         const void* reserved) = 0;
  // path is the stream id ("-1" when none). rotation is 0, 90, 180 or 270; a
  // value above 360 asks for a horizontal mirror. Answers 0, or -1 without
  // taking the frame when the provider, the path or a plane is null.
  virtual int OnIncomingCapturedI420Data(const char* provider,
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
                                         const char* extension_name) = 0;
  // Four values passed unchanged to the page media-stream provider.
  virtual void OnError(int v1, int v2, int v3, int v4) = 0;
};

// Implemented by the same host object as the media stream delegate.
class IExtensionMediaApplyDelegate {
 public:
  virtual ~IExtensionMediaApplyDelegate() {}
  // 1 when added, 0 when already registered.
  virtual int AddListener(IExtensionMediaListener* listener) = 0;
  // 1 when removed, 0 when not registered.
  virtual int RemoveListener(IExtensionMediaListener* listener) = 0;
};

}  // namespace extension
}  // namespace zarn

#endif  // ZARN_EXTENSION_EXTENSION_MEDIA_DELEGATE_H_
