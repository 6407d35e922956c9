/*
 * Finds a point on the screen where the user is working, by asking the X server for the active
 * window and falling back to the cursor. Every failed step of the X query ends in the same false,
 * so callers get a point either way.
 */
#include "plugins/lumeth/foreground_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <QCursor>
#include <QGuiApplication>

namespace lumeth {

namespace {

// The active window's top-left corner on the root window; false when no
// window manager names one.
bool ActiveWindowTopLeft(QPoint* top_left) {
  if (QGuiApplication::platformName() != "xcb")
    return false;
  // A connection of its own, opened and closed within each call. xcb returns an object even when
  // connecting fails, so the disconnect below runs on both paths.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool found = false;
  if (!xcb_connection_has_error(connection)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const char kName[] = "_NET_ACTIVE_WINDOW";
    // The 1 asks only for an existing atom: if no client has ever interned the name, the reply
    // holds XCB_ATOM_NONE and the server gains no new atom.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, std::strlen(kName), kName), nullptr);
    if (screen && atom && atom->atom != XCB_ATOM_NONE) {
      xcb_get_property_reply_t* property = xcb_get_property_reply(
          connection,
          xcb_get_property(connection, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
          nullptr);
      // The request reads one 32-bit unit, so a present window id gives 4 bytes; a missing
      // property or one of another type gives 0.
      if (property && xcb_get_property_value_length(property) >= 4) {
        xcb_window_t window;
        std::memcpy(&window, xcb_get_property_value(property), sizeof(window));
        xcb_translate_coordinates_reply_t* place = nullptr;
        if (window != XCB_WINDOW_NONE) {
          // Maps the window's own (0, 0) to root coordinates. The reply is null if the window
          // closed meanwhile.
          place = xcb_translate_coordinates_reply(
              connection, xcb_translate_coordinates(connection, window, screen->root, 0, 0),
              nullptr);
        }
        if (place) {
          *top_left = QPoint(place->dst_x, place->dst_y);
          found = true;
          std::free(place);
        }
      }
      std::free(property);
    }
    std::free(atom);
  }
  xcb_disconnect(connection);
  return found;
}

}  // namespace

QPoint ForegroundWindowTopLeft() {
  QPoint top_left;
  if (ActiveWindowTopLeft(&top_left))
    return top_left;
  return QCursor::pos();
}

}  // namespace lumeth
