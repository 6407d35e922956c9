// What the live and the RTC player wraps share on the way of a picture: the
// XB scale a decoded frame goes through before it reaches the pages, and the
// still pictures asked of the SDK that wait for their data.
#ifndef PLUGINS_LUMETH_PLAYER_FRAMES_H_
#define PLUGINS_LUMETH_PLAYER_FRAMES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media_sdk/vantor_media_sdk.h"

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

// The still pictures asked of the SDK, by snapshot id, with the file each
// goes to.
class PendingSnapshots {
 public:
  // The snapshot id |take| gives (the SDK's call, made under the lock, so the
  // entry exists before the picture can arrive); for an id of 0 or more the
  // picture goes to the file |path| names, asked for then.
  int Request(const std::function<int()>& take, const std::function<std::string()>& path);
  // Writes the picture of |snapshot_id| to its file when one waits for it.
  void Deliver(int snapshot_id, const char* data, int length);

 private:
  std::mutex lock_;
  std::map<int, std::string> paths_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_PLAYER_FRAMES_H_
