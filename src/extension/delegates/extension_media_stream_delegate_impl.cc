/*
 * Hands captured video frames from plug-ins to listeners and to the CEF media-stream provider.
 * Both frame methods take the same path: check the pointers, call the listeners in this thread,
 * then return the provider's result. Frames are neither copied nor queued here, so the plug-in's
 * buffers must stay valid until the call returns. Errors take a shorter path and go to the
 * provider alone.
 */
#include "src/extension/delegates/extension_media_stream_delegate_impl.h"

#include "platform/cef/ems_provider.h"
#include "src/extension/common/media_frame_support.h"

namespace Corvane {

namespace {

// Shared by the RGBA and I420 checks, so a refused frame of either kind is logged under this one
// tag.
constexpr char kLogTag[] = "[ExtensionMediaStreamDelegateImpl::IsVideoFrameDataLegal]";

}  // namespace

ExtensionMediaStreamDelegateImpl::ExtensionMediaStreamDelegateImpl() = default;
ExtensionMediaStreamDelegateImpl::~ExtensionMediaStreamDelegateImpl() = default;

// Accepts a registration by returning 0 and stores nothing, so the frame methods do not depend on
// an earlier call to it.
int ExtensionMediaStreamDelegateImpl::RegisterProvider(const char*,
                                                       int,
                                                       zarn::extension::IExtension*) {
  return 0;
}

// A tightly packed RGBA frame takes four bytes a pixel, so 640 x 480 means 1228800 bytes in data.
// The size and dimensions are forwarded exactly as the plug-in gave them.
int ExtensionMediaStreamDelegateImpl::OnIncomingCapturedRGBAData(const char* provider,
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
                                                                 const void*) {
  // The check comes before the fan-out, so a refused frame reaches neither a listener nor the
  // provider, and the plug-in gets -1.
  if (!IsRGBAFrameLegal(kLogTag, provider, path, data))
    return -1;
  // Listeners run one after another inside this call, so a slow one delays the provider and the
  // plug-in's capture thread. They get the plug-in's own pointers and must copy pixels they want
  // to keep.
  listeners_.ForEach([&](IExtensionMediaListener* listener) {
    listener->OnIncomingCapturedRGBAData(provider, provider_length, path, path_length, data, size,
                                         width, height, frame_rate, v10, v11, v12, v13, v14);
  });
  // Only the provider's result goes back to the plug-in; what listeners do with the frame does not
  // change it. The unnamed last parameter is not forwarded.
  return cef_ems_provider_manager_onincomingcapturedRGBAdata(
      provider, provider_length, path, path_length, data, size, width, height, frame_rate, v10, v11,
      v12, v13, v14, nullptr, nullptr, nullptr);
}

// I420 keeps luma and chroma in separate planes, each with its own stride. At 640 x 480 the y
// plane holds 640 x 480 samples, while u and v hold 320 x 240 each, so the three strides must not
// be swapped.
int ExtensionMediaStreamDelegateImpl::OnIncomingCapturedI420Data(const char* provider,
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
                                                                 const char*) {
  // All three planes go into the check, unlike the RGBA path with its single buffer.
  if (!IsI420FrameLegal(kLogTag, provider, path, y, u, v))
    return -1;
  listeners_.ForEach([&](IExtensionMediaListener* listener) {
    listener->OnIncomingCapturedI420Data(provider, provider_length, path, path_length, y, u, v,
                                         y_stride, u_stride, v_stride, width, height, frame_rate,
                                         rotation, reserved1, reserved2);
  });
  return cef_ems_provider_manager_onincomingcapturedi420data(
      provider, provider_length, path, path_length, y, u, v, y_stride, u_stride, v_stride, width,
      height, frame_rate, rotation, reserved1, reserved2, nullptr, nullptr, nullptr);
}

// Listeners are not told of errors; the four values reach the provider unchanged.
void ExtensionMediaStreamDelegateImpl::OnError(int v1, int v2, int v3, int v4) {
  cef_ems_provider_manager_onerror(v1, v2, v3, v4);
}

}  // namespace Corvane
