// A second X client: tries to grab Alt+Tab on the root window of $DISPLAY and
// prints "grabbed" or "refused".
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

int main() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::printf("no-display\n");
    return 1;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  // Both ends of the keycode range belong to it, hence the added one: 8 to 255 makes 248 codes.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
  if (!mapping) {
    std::printf("no-mapping\n");
    return 1;
  }
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
  // Zero means not found, which works because X keycodes start at 8. The loop stops at the first
  // match.
  int tab = 0;
  for (int code = 0; code < count && tab == 0; ++code) {
    // The reply is one flat table with keysyms_per_keycode entries for each code, so this index
    // reads only the first entry, the one without modifiers.
    if (keysyms[code * mapping->keysyms_per_keycode] == 0xff09)
      tab = setup->min_keycode + code;
  }
  free(mapping);
  xcb_generic_error_t* error = xcb_request_check(
      connection, xcb_grab_key_checked(connection, 1, root, XCB_MOD_MASK_1,
                                       static_cast<xcb_keycode_t>(tab), XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC));
  // All three words end in exit code 0, so a caller has to read the output.
  std::printf(tab == 0 ? "no-tab\n" : error ? "refused\n" : "grabbed\n");
  free(error);
  xcb_disconnect(connection);
  return 0;
}
