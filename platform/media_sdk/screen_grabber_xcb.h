// Grabs a region of the X display's root window through XCB and converts it
// to I420. XCB reports a failed request through its reply, never through a
// process-wide handler (Xlib's default one ends the process when a window
// goes away), so a failed grab only fails that frame.
#ifndef PLATFORM_MEDIA_SDK_SCREEN_GRABBER_XCB_H_
#define PLATFORM_MEDIA_SDK_SCREEN_GRABBER_XCB_H_

#include <memory>

#include "platform/media_sdk/video_buffer.h"

struct xcb_connection_t;

namespace platform {
namespace media_sdk {

class ScreenGrabber {
 public:
  ScreenGrabber();
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // Connects to $DISPLAY; false without a display.
  bool Open();
  // The region (clipped to the screen) as I420 at width x height, or null.
  std::shared_ptr<VideoBuffer> Grab(int x, int y, int width, int height);

 private:
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  int screen_width_ = 0;
  int screen_height_ = 0;
};

}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_SCREEN_GRABBER_XCB_H_
