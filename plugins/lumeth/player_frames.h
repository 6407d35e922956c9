// What the live and the RTC player wraps share on the way of a picture: the
// XB scale a decoded frame goes through before it reaches the pages, and the
// still pictures asked of the SDK that wait for their data (snapshot_files.h).
#ifndef PLUGINS_LUMETH_PLAYER_FRAMES_H_
#define PLUGINS_LUMETH_PLAYER_FRAMES_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media_sdk/vantor_media_sdk.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {

// The scale the pages set with the XB scale methods: when on, each frame is
// scaled to the size given (each side rounded up to a multiple of 4) before
// it goes to the host.
class PlayerScale {
 public:
  // Width and height are checked by the caller (1 to kMaxFrameSide).
  void Set(bool on, int width, int height);
  // Off, and the planes freed; the size stays as set.
  void Clear();
  // The size and strides now set.
  void Settings(bool* on, int* width, int* height, int* strides);
  // Sends an I420 |frame| to the host under |path|, scaled when the scale is
  // on, turned by |rotation|. A frame the pixel budget has no room to scale
  // is dropped (capture_pixel_budget.h).
  void SendToHost(const std::string& path, const VantorMediaSdk::MediaFrame& frame, int rotation);

 private:
  std::mutex lock_;
  bool on_ = false;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> y_, u_, v_;
  // A frame was dropped since the scale was set: logged once.
  bool dropping_ = false;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_PLAYER_FRAMES_H_
