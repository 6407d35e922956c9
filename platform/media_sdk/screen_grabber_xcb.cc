/*
 * Copies a rectangle of the X root window into an I420 buffer of the size asked for. Open must
 * succeed first, as it stores the connection, root window and screen size that Grab relies on.
 * Each grab then clips the rectangle, waits for the server's image, converts it and scales it if
 * clipping made it smaller.
 */
#include "platform/media_sdk/screen_grabber_xcb.h"

#include <libyuv.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace media_sdk {

ScreenGrabber::ScreenGrabber() = default;

ScreenGrabber::~ScreenGrabber() {
  if (connection_)
    xcb_disconnect(connection_);
}

bool ScreenGrabber::Open() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display)
    return false;
  connection_ = xcb_connect(display, nullptr);
  // xcb_connect returns an object even when connecting fails, so the error has to be asked for,
  // and that object still has to be disconnected to free it.
  if (!connection_ || xcb_connection_has_error(connection_)) {
    if (connection_)
      xcb_disconnect(connection_);
    connection_ = nullptr;
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  if (!screen)
    return false;
  root_ = screen->root;
  screen_width_ = screen->width_in_pixels;
  screen_height_ = screen->height_in_pixels;
  return true;
}

std::shared_ptr<VideoBuffer> ScreenGrabber::Grab(int x, int y, int width, int height) {
  if (!connection_ || width <= 0 || height <= 0)
    return nullptr;
  // Clipped to the screen: the server refuses a region outside it.
  const int left = std::max(0, std::min(x, screen_width_ - 1));
  const int top = std::max(0, std::min(y, screen_height_ - 1));
  // On a screen 1920 wide, x 1800 with width 400 leaves 120 columns to grab; they are stretched to
  // 400 further down.
  const int grab_width = std::min(width, screen_width_ - left);
  const int grab_height = std::min(height, screen_height_ - top);
  if (grab_width <= 0 || grab_height <= 0)
    return nullptr;
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(left),
                    static_cast<int16_t>(top), static_cast<uint16_t>(grab_width),
                    static_cast<uint16_t>(grab_height), ~0u),
      nullptr);
  if (!reply)
    return nullptr;
  const int length = xcb_get_image_data_length(reply);
  std::shared_ptr<VideoBuffer> buffer;
  // 32 bits per pixel, BGRx in memory, as libyuv's ARGB.
  if (reply->depth >= 24 && length >= grab_width * grab_height * 4) {
    auto grabbed = AllocateVideo(grab_width, grab_height);
    // Rows of four-byte pixels have no padding, so the source stride is the width times 4.
    libyuv::ARGBToI420(xcb_get_image_data(reply), grab_width * 4, grabbed->y.data(), grab_width,
                       grabbed->u.data(), grabbed->chroma_width(), grabbed->v.data(),
                       grabbed->chroma_width(), grab_width, grab_height);
    buffer = grabbed;
    if (grab_width != width || grab_height != height) {
      auto scaled = ScaleVideo(grabbed, width, height);
      buffer = std::const_pointer_cast<VideoBuffer>(scaled);
    }
  }
  // Has to follow the conversion, which reads pixels inside the reply.
  std::free(reply);
  return buffer;
}

}  // namespace media_sdk
}  // namespace platform
