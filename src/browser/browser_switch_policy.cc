/*
 * Decides by exact match against a fixed allow list whether a configured browser switch may be
 * set; a name that is not listed is refused.
 */
#include "src/browser/browser_switch_policy.h"

#include <set>

namespace Corvane {

bool IsConfigurableBrowserSwitch(const std::string& name) {
  static const std::set<std::string> kAllowed = {
      // Rendering and GPU.
      "disable-gpu",
      "disable-gpu-compositing",
      "enable-gpu-compositing",
      "disable-gpu-rasterization",
      "enable-gpu-rasterization",
      "disable-gpu-vsync",
      "disable-software-rasterizer",
      "enable-zero-copy",
      "ignore-gpu-blocklist",
      "ignore-gpu-blacklist",
      "use-gl",
      "use-angle",
      "num-raster-threads",
      "force-device-scale-factor",
      "force-color-profile",
      "disable-smooth-scrolling",
      "disable-frame-rate-limit",
      "disable-gpu-shader-disk-cache",
      "disable-background-timer-throttling",
      "disable-renderer-backgrounding",
      "disable-backgrounding-occluded-windows",
      // Media.
      "enable-media-stream",
      "disable-accelerated-video-decode",
      "disable-accelerated-video-encode",
      "disable-webrtc-hw-encoding",
      "disable-webrtc-hw-decoding",
      // Autoplay.
      "autoplay-policy",
  };
  // One leading "--" is dropped, so "--use-gl" and "use-gl" both match. "use-gl=egl" does not,
  // because the value stays part of the name, and neither does "Use-GL", since the comparison is
  // case-sensitive.
  const std::string bare = name.compare(0, 2, "--") == 0 ? name.substr(2) : name;
  return kAllowed.count(bare) != 0;
}

}  // namespace Corvane
