// The borderless root window's frame and the page's pointer events. What the
// window system's message hook sees of the page's input reaches the root
// window here: each mouse move is a hit test (the border band resizes, and a
// drag of a maximised window makes it normal again), a left press on the
// band starts a resize, and in the teacher edition the page hears its own
// mouse and pen input as host events.
#include <QWidget>
#include <QWindow>

#include <json/value.h>

#include "src/browser/client_context.h"
#include "src/browser/em_functions.h"
#include "src/browser/root_window_win.h"
#include "src/logging/logging.h"

namespace Corvane {

namespace {

// Set when "PointerLeave" was sent; the next mouse move is "PointerEnter".
bool g_mouse_left = false;

platform::cef::PointerCursor CursorOf(ResizeCursor cursor) {
  switch (cursor) {
    case ResizeCursor::kSizeNWSE:
      return platform::cef::PointerCursor::kSizeNWSE;
    case ResizeCursor::kSizeNESW:
      return platform::cef::PointerCursor::kSizeNESW;
    case ResizeCursor::kSizeWE:
      return platform::cef::PointerCursor::kSizeWE;
    case ResizeCursor::kSizeNS:
      return platform::cef::PointerCursor::kSizeNS;
    case ResizeCursor::kUnchanged:
      break;
  }
  return platform::cef::PointerCursor::kPage;
}

Qt::Edges QtEdges(int edges) {
  Qt::Edges result;
  if (edges & kEdgeLeft)
    result |= Qt::LeftEdge;
  if (edges & kEdgeTop)
    result |= Qt::TopEdge;
  if (edges & kEdgeRight)
    result |= Qt::RightEdge;
  if (edges & kEdgeBottom)
    result |= Qt::BottomEdge;
  return result;
}

}  // namespace

int RootWindowWin::WindowMode() const {
  QWidget* window = GetWindowHandle();
  if (!window)
    return 0;
  if (window->isMinimized())
    return 1;
  if (window->isFullScreen() || was_full_screen_)
    return 3;
  if (window->isMaximized() || was_maximised_)
    return 2;
  return 0;
}

SizeLimits RootWindowWin::CurrentLimits() const {
  SizeLimits limits;
  QWidget* window = GetWindowHandle();
  if (!window)
    return limits;
  limits.min_width = window->minimumWidth();
  limits.min_height = window->minimumHeight();
  limits.max_width = window->maximumWidth() >= QWIDGETSIZE_MAX ? 0 : window->maximumWidth();
  limits.max_height = window->maximumHeight() >= QWIDGETSIZE_MAX ? 0 : window->maximumHeight();
  return limits;
}

platform::cef::PointerCursor RootWindowWin::OnPagePointerEvent(
    const platform::cef::PointerEvent& event) {
  using platform::cef::PointerKind;
  QWidget* window = GetWindowHandle();
  if (!window)
    return platform::cef::PointerCursor::kPage;
  std::string name;
  // Mouse events count in the page's own area, pen events in the window's.
  bool in_window = false;
  ResizeCursor cursor = ResizeCursor::kUnchanged;
  switch (event.kind) {
    case PointerKind::kMove:
      if (manual_resize_edges_ != 0) {
        FollowManualResize(event);
        return platform::cef::PointerCursor::kPage;
      }
      last_hit_test_ = OnHitTest(event, &cursor);
      name = g_mouse_left ? "PointerEnter" : "PointerMove";
      g_mouse_left = false;
      break;
    case PointerKind::kLeftDown:
      StartSystemResize(event);
      name = "PointerDown";
      break;
    case PointerKind::kLeftUp:
      manual_resize_edges_ = 0;
      name = "PointerUp";
      break;
    case PointerKind::kLeave:
      if (!event.cursor_in_same_window) {
        name = "PointerLeave";
        g_mouse_left = true;
      }
      break;
    case PointerKind::kTabletMove:
      name = "TabletPointerMove";
      in_window = true;
      break;
    case PointerKind::kTabletDown:
      name = "TabletPointerDown";
      in_window = true;
      break;
    case PointerKind::kTabletUp:
      name = "TabletPointerUp";
      in_window = true;
      break;
    case PointerKind::kTabletEnter:
      name = "TabletPointerEnter";
      in_window = true;
      break;
    case PointerKind::kTabletLeave:
      name = "TabletPointerLeave";
      in_window = true;
      break;
  }
  if (!name.empty()) {
    if (in_window)
      SendPointerEvent(name, event.window_x, event.window_y, window->width(), window->height());
    else
      SendPointerEvent(name, event.x, event.y, event.view_width, event.view_height);
  }
  return CursorOf(cursor);
}

int RootWindowWin::OnHitTest(const platform::cef::PointerEvent& event, ResizeCursor* cursor) {
  if (native_frame_ || parent_window_)
    return HTCAPTION;
  QWidget* window = GetWindowHandle();
  const int mode = WindowMode();
  if (event.left_button_held && (mode == 2 || mode == 3)) {
    SetWindowMode(0);
    SendWindowChangeNormalMsg();
    SetWindowSizeLimit(window->width(), window->height(), -1, -1);
  }
  const HitTestResult result = HitTest(event.window_x, event.window_y, window->width(),
                                       window->height(), WindowMode(), CurrentLimits());
  *cursor = result.cursor;
  return result.code;
}

void RootWindowWin::StartSystemResize(const platform::cef::PointerEvent& event) {
  QWidget* window = GetWindowHandle();
  if (native_frame_ || parent_window_ || !window)
    return;
  const int command =
      SystemResizeCommand(last_hit_test_, window->width(), window->height(), CurrentLimits());
  if (command == 0)
    return;
  const int edges = ResizeEdgesOfCode(last_hit_test_);
  QWindow* native = window->windowHandle();
  if (native && native->startSystemResize(QtEdges(edges)))
    return;
  // No window manager took the resize (a bare X server): the window follows
  // the mouse until the button comes up.
  manual_resize_edges_ = edges;
  resize_from_x_ = event.global_x;
  resize_from_y_ = event.global_y;
  resize_start_ = WindowBounds{window->x(), window->y(), window->width(), window->height()};
}

void RootWindowWin::FollowManualResize(const platform::cef::PointerEvent& event) {
  QWidget* window = GetWindowHandle();
  if (!event.left_button_held || !window) {
    manual_resize_edges_ = 0;
    return;
  }
  const MonitorRect start{resize_start_.x, resize_start_.y, resize_start_.width,
                          resize_start_.height};
  const MonitorRect rect =
      ComputeManualResize(start, manual_resize_edges_, event.global_x - resize_from_x_,
                          event.global_y - resize_from_y_, CurrentLimits());
  window->setGeometry(rect.x, rect.y, rect.width, rect.height);
}

void RootWindowWin::SendWindowChangeNormalMsg() {
  Json::Value data(Json::objectValue);
  data["window_mode"] = 0;
  const std::string text = StyledJson(data);
  LOG(INFO) << "[RootWindowWin::SendWindowChangeNormalMsg] Info: " << text;
  SendFrameworkEvent(browser_window_.get(), "WindowModeChange", text);
}

void RootWindowWin::SendPointerEvent(const std::string& name, int x, int y, int width,
                                     int height) {
  ClientContext* context = services_.context;
  if (!context || context->GetTn().find("derezarodo") == std::string::npos)
    return;
  Json::Value data(Json::objectValue);
  // The halves of a 16-bit pair, as the window system carries them.
  data["mouse_x"] = static_cast<int16_t>(x);
  data["mouse_y"] = static_cast<int16_t>(y);
  data["window_width"] = width;
  data["window_height"] = height;
  SendFrameworkEvent(browser_window_.get(), name, StyledJson(data));
}

}  // namespace Corvane
