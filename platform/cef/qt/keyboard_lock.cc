/*
 * Looks up the key codes behind each locked keysym and grabs every code once per Caps Lock and Num
 * Lock state. Taking the lock records each grab that succeeded; releasing it walks that record, so
 * only grabs made here are undone. The flag and the record are plain globals with no locking of
 * their own.
 */
#include "platform/cef/qt/keyboard_lock.h"

#include <QGuiApplication>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {
namespace cef {

namespace {

constexpr uint32_t kSuperL = 0xffeb;
constexpr uint32_t kSuperR = 0xffec;
constexpr uint32_t kTab = 0xff09;
constexpr uint32_t kSpace = 0x0020;
constexpr uint32_t kEscape = 0xff1b;

struct LockedKey {
  uint32_t keysym;
  uint16_t modifiers;
};
constexpr LockedKey kLockedKeys[] = {
    {kSuperL, 0},
    {kSuperR, 0},
    {kTab, XCB_MOD_MASK_1},
    {kSpace, XCB_MOD_MASK_1},
    {kEscape, XCB_MOD_MASK_1},
};
// A grab holds for one exact modifier state: Caps Lock and Num Lock (Mod2 on
// the usual layouts) must not let the keys through.
constexpr uint16_t kIgnoredModifiers[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                          XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// One grab the server granted. Ungrabbing needs the same code and modifier state, so both are
// kept.
struct Grab {
  xcb_keycode_t keycode;
  uint16_t modifiers;
};

// Tells that the lock was asked for, not that each key was obtained: it is set even when some
// grabs were skipped.
bool g_taken = false;
std::vector<Grab> g_grabs;

// The key codes that give |keysym| in any column of the keyboard mapping.
std::vector<xcb_keycode_t> KeycodesOf(xcb_connection_t* connection, uint32_t keysym) {
  std::vector<xcb_keycode_t> codes;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int first = setup->min_keycode;
  // Both ends count: codes 8 to 255 make 248.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
  // Without a mapping the keysym yields no codes and is simply not grabbed.
  if (!mapping)
    return codes;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
  const int per_code = mapping->keysyms_per_keycode;
  for (int code = 0; code < count; ++code) {
    for (int column = 0; column < per_code; ++column) {
      // The table is flat, one row per code: with 7 columns, the row of index 2 starts at entry
      // 14.
      if (keysyms[code * per_code + column] == keysym) {
        codes.push_back(static_cast<xcb_keycode_t>(first + code));
        // A code with the keysym in two columns must be listed once, or it would be grabbed twice.
        break;
      }
    }
  }
  // xcb hands replies and errors to the caller, who frees them with free().
  free(mapping);
  return codes;
}

}  // namespace

bool TakeKeyboardLock() {
  if (g_taken)
    return true;
  if (!QX11Info::isPlatformX11())
    return false;
  xcb_connection_t* connection = QX11Info::connection();
  const xcb_window_t root = static_cast<xcb_window_t>(QX11Info::appRootWindow());
  if (!connection || !root)
    return false;
  for (const LockedKey& key : kLockedKeys) {
    for (xcb_keycode_t code : KeycodesOf(connection, key.keysym)) {
      for (uint16_t ignored : kIgnoredModifiers) {
        // Alt (0x8) with Caps Lock (0x2) and Mod2 (0x10) gives 0x1a.
        const uint16_t modifiers = key.modifiers | ignored;
        // The checked form waits for the server's answer, so a refusal is known before the grab is
        // recorded.
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_grab_key_checked(connection, 1, root, modifiers, code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
          std::fprintf(stderr,
                       "[KeyboardLock] key 0x%x (code %u, modifiers 0x%x) is held by another "
                       "client (error %u), skipped\n",
                       key.keysym, code, modifiers, error->error_code);
          free(error);
          continue;
        }
        g_grabs.push_back({code, modifiers});
      }
    }
  }
  g_taken = true;
  return true;
}

void ReleaseKeyboardLock() {
  if (!g_taken)
    return;
  g_taken = false;
  xcb_connection_t* connection = QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
  if (connection) {
    const xcb_window_t root = static_cast<xcb_window_t>(QX11Info::appRootWindow());
    for (const Grab& grab : g_grabs)
      xcb_ungrab_key(connection, grab.keycode, root, grab.modifiers);
    // The ungrab requests are only buffered until flushed; without this the keys could stay
    // grabbed for a while.
    xcb_flush(connection);
  }
  g_grabs.clear();
}

bool KeyboardLockTaken() {
  return g_taken;
}

}  // namespace cef
}  // namespace platform
