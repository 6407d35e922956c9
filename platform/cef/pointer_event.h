#ifndef PLATFORM_CEF_POINTER_EVENT_H_
#define PLATFORM_CEF_POINTER_EVENT_H_

namespace platform {
namespace cef {

// Mouse and pen input over a page view, as the view's input widget gets it.
enum class PointerKind {
  kMove,
  kLeftDown,
  kLeftUp,
  // The mouse left the view.
  kLeave,
  kTabletMove,
  kTabletDown,
  kTabletUp,
  kTabletEnter,
  kTabletLeave,
};

struct PointerEvent {
  PointerKind kind = PointerKind::kMove;
  // In the view.
  int x = 0;
  int y = 0;
  int view_width = 0;
  int view_height = 0;
  // In the view's top-level window, and on the screen.
  int window_x = 0;
  int window_y = 0;
  int global_x = 0;
  int global_y = 0;
  bool left_button_held = false;
  // For kLeave: the cursor is now over another window of the same top-level
  // window (a child of it), not outside it.
  bool cursor_in_same_window = false;
};

// The cursor the view shows: the page's own, or a resize cursor.
enum class PointerCursor { kPage, kSizeNWSE, kSizeNESW, kSizeWE, kSizeNS };

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_POINTER_EVENT_H_
