// Hands one I420 picture to the pages' media stream through the host, under
// the provider "VM" and the extension name "live".
#ifndef PLUGINS_LUMETH_HOST_FRAMES_H_
#define PLUGINS_LUMETH_HOST_FRAMES_H_

#include <cstdint>
#include <string>

namespace lumeth {

// The rotation value that asks the host for a horizontal mirror.
constexpr int kMirrorRotation = 361;

// Whether the plug-in holds an initialised host now.
bool HostAttached();

// Dropped while the plug-in holds no initialised host. The planes need only
// stay valid during the call. The host's answer, or -1 when dropped.
int SendI420ToHost(const std::string& stream_path,
                   const uint8_t* y,
                   const uint8_t* u,
                   const uint8_t* v,
                   int y_stride,
                   int u_stride,
                   int v_stride,
                   int width,
                   int height,
                   int rotation);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_HOST_FRAMES_H_
