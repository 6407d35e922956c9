/*
 * Copies a rectangle of a titled X11 window out of the X server and stores it as a JPEG.
 * CaptureWindowToJpeg opens a connection of its own for the call, looks the window up with
 * FindWindow, clips the rectangle to the window's geometry, fetches the pixels and reorders them
 * for the JPEG writer. Each request waits for its reply before the next one goes out; a null reply
 * ends the capture with -1 or, during the search, counts as no match.
 */
#include "plugins/ambrel/screenshot_xcb.h"

#include "platform/base/jpeg_codec.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace ambrel {

namespace {

// XCB reports a failed request through its reply (null plus an error object),
// never through a process-wide handler, so a window that closes during the
// capture only fails this capture.
template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// The 1 asks for the atom only if it exists already. A name no client has interned gives
// XCB_ATOM_NONE, which TitleIs answers with false before it sends a request.
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(strlen(name)), name),
      nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

bool TitleIs(xcb_connection_t* connection,
             xcb_window_t window,
             xcb_atom_t property,
             xcb_atom_t type,
             const std::string& title) {
  if (property == XCB_ATOM_NONE)
    return false;
  // The length is counted in 4-byte units, so at most 4096 bytes of the title come back and a
  // longer title does not match.
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr));
  // The format is 0 when the window lacks the property; text comes in units of 8 bits.
  if (!reply || reply->format != 8)
    return false;
  int length = xcb_get_property_value_length(reply.get());
  const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(value, static_cast<size_t>(length)) == title;
}

std::vector<xcb_window_t> Children(xcb_connection_t* connection, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
  if (!tree)
    return {};
  xcb_window_t* children = xcb_query_tree_children(tree.get());
  return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

xcb_window_t FindWindow(xcb_connection_t* connection,
                        xcb_window_t root,
                        const std::string& title) {
  xcb_atom_t net_wm_name = InternAtom(connection, "_NET_WM_NAME");
  xcb_atom_t utf8 = InternAtom(connection, "UTF8_STRING");
  auto matches = [&](xcb_window_t window) {
    return TitleIs(connection, window, net_wm_name, utf8, title) ||
           TitleIs(connection, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, title);
  };
  std::vector<xcb_window_t> top = Children(connection, root);
  for (xcb_window_t window : top) {
    if (matches(window))
      return window;
  }
  // Reached only when no direct child of the root matched, so a match at the top level wins over
  // one inside a frame.
  for (xcb_window_t frame : top) {
    for (xcb_window_t window : Children(connection, frame)) {
      if (matches(window))
        return window;
    }
  }
  return XCB_WINDOW_NONE;
}

}  // namespace

int CaptureWindowToJpeg(const std::string& window_name,
                        int x,
                        int y,
                        int width,
                        int height,
                        const std::string& path) {
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(
      xcb_connect(nullptr, &screen_number));
  if (!connection || xcb_connection_has_error(connection.get()))
    return -1;
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  // Moves on to the screen the display name asked for; rem reaches 0 when there are fewer screens
  // than that.
  for (int i = 0; i < screen_number && screens.rem; ++i)
    xcb_screen_next(&screens);
  if (!screens.rem)
    return -1;
  xcb_window_t window = FindWindow(connection.get(), screens.data->root, window_name);
  if (window == XCB_WINDOW_NONE)
    return -1;
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
      connection.get(), xcb_get_geometry(connection.get(), window), nullptr));
  if (!geometry)
    return -1;
  // Both must be 0 to mean the whole window. A width of 0 with a height of 40 stays as it is and
  // ends below as an empty rectangle, with -1.
  if (width == 0 && height == 0) {
    width = geometry->width;
    height = geometry->height;
  }
  // In 64 bits: a page may ask for x + width beyond INT_MAX.
  const int64_t left = std::max<int64_t>(0, x);
  const int64_t top = std::max<int64_t>(0, y);
  const int64_t right = std::min<int64_t>(geometry->width, int64_t{x} + width);
  const int64_t bottom = std::min<int64_t>(geometry->height, int64_t{y} + height);
  // Clipping cuts the part outside the window: x = -10 with width 60 gives left 0 and right 50, so
  // 50 columns. A rectangle wholly outside ends here.
  if (right <= left || bottom <= top)
    return -1;
  const int w = static_cast<int>(right - left);
  const int h = static_cast<int>(bottom - top);
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      connection.get(),
      xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                    static_cast<int16_t>(left), static_cast<int16_t>(top),
                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
      nullptr));
  if (!image)
    return -1;
  const uint8_t* data = xcb_get_image_data(image.get());
  size_t length = static_cast<size_t>(xcb_get_image_data_length(image.get()));
  // 24- and 32-bit visuals store pixels as 32-bit B, G, R, X words.
  if (length < static_cast<size_t>(w) * h * 4)
    return -1;
  // Taken from the reply's length rather than from w * 4, so padding at the end of a row is
  // stepped over.
  size_t stride = length / static_cast<size_t>(h);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int row = 0; row < h; ++row) {
    const uint8_t* source = data + stride * row;
    uint8_t* target = &rgb[static_cast<size_t>(row) * w * 3];
    for (int col = 0; col < w; ++col) {
      target[col * 3 + 0] = source[col * 4 + 2];
      target[col * 3 + 1] = source[col * 4 + 1];
      target[col * 3 + 2] = source[col * 4 + 0];
    }
  }
  // A write error (a full disk) fails this capture only; libjpeg's own handler would exit.
  const platform::base::RgbPicture picture{rgb.data(), w, h, static_cast<size_t>(w) * 3};
  return platform::base::WriteJpegFile(path, picture, 100) == platform::base::kJpegOk ? 0 : -2;
}

}  // namespace ambrel
