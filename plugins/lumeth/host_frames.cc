/*
 * Passes pictures to the host's media stream delegate, reaching the host through the engine's
 * context. Both functions take the context lock before they look at the host, and both treat a
 * host that is not initialised as absent.
 */
#include "plugins/lumeth/host_frames.h"

#include <mutex>

#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/scaffold/extension_context.h"
#include "zarn/extension/extension_manager.h"
#include "zarn/extension/extension_media_delegate.h"

namespace lumeth {

bool HostAttached() {
  ExtensionContext* context = MediaStreamEngine::GetInstance().context();
  if (!context)
    return false;
  std::lock_guard<std::recursive_mutex> lock(context->lock());
  // True only for the moment of the check, since the lock is released on return; SendI420ToHost
  // therefore looks the host up again under its own lock.
  return context->initialized() && context->host();
}

int SendI420ToHost(const std::string& stream_path,
                   const uint8_t* y,
                   const uint8_t* u,
                   const uint8_t* v,
                   int y_stride,
                   int u_stride,
                   int v_stride,
                   int width,
                   int height,
                   int rotation) {
  ExtensionContext* context = MediaStreamEngine::GetInstance().context();
  if (!context)
    return -1;
  // The context lock keeps the host attached for the length of the call.
  std::lock_guard<std::recursive_mutex> lock(context->lock());
  zarn::extension::IExtensionManager* host = context->initialized() ? context->host() : nullptr;
  if (!host)
    return -1;
  // An attached host may still offer no media delegate; the picture is then dropped with -1 too.
  zarn::extension::IExtensionMediaStreamDelegate* media = host->GetMediaStreamDelegate();
  if (!media)
    return -1;
  static constexpr char kProvider[] = "VM";
  // The provider length leaves out the terminator: sizeof is 3 for "VM", so 2 is passed.
  return media->OnIncomingCapturedI420Data(
      kProvider, sizeof(kProvider) - 1, stream_path.c_str(), static_cast<int>(stream_path.size()),
      y, u, v, y_stride, u_stride, v_stride, width, height, 24.0f, rotation, 0, 0, "live");
}

}  // namespace lumeth
