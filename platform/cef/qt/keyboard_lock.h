// The keys that switch away from a window, taken from the rest of the desktop
// while a classroom window locks them: the Super keys, and Tab, Space and
// Escape with Alt. On X11 they are passive key grabs on the root window
// through Qt's own connection; X delivers the grabbed keys to that connection
// for the root window, which Qt drops, so nobody acts on them.
#ifndef PLATFORM_CEF_QT_KEYBOARD_LOCK_H_
#define PLATFORM_CEF_QT_KEYBOARD_LOCK_H_

namespace platform {
namespace cef {

// Process-wide; UI thread only. Taking it twice takes it once. A key that
// another client already grabs is logged to standard error and skipped.
// False when there is no X11 connection (the lock is X11 only).
bool TakeKeyboardLock();
void ReleaseKeyboardLock();
bool KeyboardLockTaken();

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_KEYBOARD_LOCK_H_
