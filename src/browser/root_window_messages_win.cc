// The root window's operations that the page calls through EM.window and
// EM.ControlWindowClose, and its answer to close requests.
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <json/value.h>

#include <cmath>

#include "platform/cef/qt/keyboard_lock.h"
#include "src/browser/call_method_impl.h"
#include "src/browser/em_functions.h"
#include "src/browser/root_window_manager.h"
#include "src/browser/root_window_win.h"
#include "src/browser/util_win.h"
#include "src/browser/window_geometry.h"
#include "src/logging/logging.h"

namespace Corvane {

namespace {

// Returns a default MonitorRect when the monitor of the window cannot be read.
MonitorRect MonitorOf(QWidget* window) {
  MonitorInfo info;
  MonitorRect rect;
  if (GetWindowMonitorInfo(window, &info)) {
    rect.x = info.monitor.x;
    rect.y = info.monitor.y;
    rect.width = info.monitor.width;
    rect.height = info.monitor.height;
  }
  return rect;
}

}  // namespace

// True lets the close go on; false keeps the window open and leaves the decision to the page,
// which hears of the request through close_reply_. A forced close passes at once, and so does one
// without a stored reply, since the page could not be told.
bool RootWindowWin::OnCloseRequested() {
  if (force_close_ || !close_controlled_ || !close_reply_)
    return true;
  const std::string answer = RetAnswer(true);
  close_reply_->OnSucceed(answer.c_str(), static_cast<int>(answer.size()));
  LOG(INFO) << "[RootWindowWin::OnClose] close is controlled by the page";
  return false;
}

// Only stores the reply; it is answered later, once for each close request that OnCloseRequested
// holds back. Each call replaces both values, so passing js_control as false hands closing back to
// the window.
void RootWindowWin::ControlWindowClose(std::shared_ptr<CallMethodImpl> reply, bool js_control) {
  close_controlled_ = js_control;
  close_reply_ = std::move(reply);
}

void RootWindowWin::GetWindowInformation(std::shared_ptr<CallMethodImpl> reply) {
  if (!reply)
    return;
  QWidget* window = GetWindowHandle();
  if (!window) {
    LOG(ERROR) << "[RootWindowWin::GetWindowInformation] hwnd_ is null";
    const std::string text = "RootWindowWin::GetWindowInformation hwnd_ is null";
    reply->OnFailed(1012, text.c_str(), static_cast<int>(text.size()));
    return;
  }
  Json::Value result(Json::objectValue);
  result["window_width"] = window->width();
  result["window_heigth"] = window->height();
  // This is the factor from CoordinateScale, the same one SetWindowSize works with, not a count of
  // dots per inch.
  result["screen_dpi"] = static_cast<double>(CoordinateScale());
  const std::string json = StyledJson(result);
  LOG(INFO) << "[RootWindowWin::GetWindowInformation] json_result = " << json;
  reply->OnSucceed(json.c_str(), static_cast<int>(json.size()));
}

void RootWindowWin::SetWindowSizeLimit(int min_width,
                                       int min_height,
                                       int max_width,
                                       int max_height) {
  QWidget* window = GetWindowHandle();
  // A negative minimum rejects the whole call, while a maximum may be negative: OnHitTest passes
  // -1 for both.
  if (!window || min_width < 0 || min_height < 0)
    return;
  const MonitorRect monitor = MonitorOf(window);
  const SizeLimits limits =
      ComputeSizeLimits(min_width, min_height, max_width, max_height, parent_window_ != nullptr,
                        CoordinateScale(), monitor.width, monitor.height);
  LOG(INFO) << "[RootWindowWin::SetWindowSizeLimit] min_width_= " << limits.min_width
            << ", min_height_ =  " << limits.min_height << ", max_width_ = " << limits.max_width
            << ", max_height_ = " << limits.max_height << ", max_width = " << max_width
            << ", max_height = " << max_height << ", desk_width = " << monitor.width
            << ", desk_height = " << monitor.height
            << ", parent_window_id_ = " << config_.parent_window_id
            << ", window_name_ = " << config_.window_name;
  // Qt enlarges a window that is smaller than its new minimum, so this call can change the size at
  // once.
  window->setMinimumSize(limits.min_width, limits.min_height);
  // A limit of 0 or less becomes QWIDGETSIZE_MAX, Qt's value for "no maximum"; CurrentLimits turns
  // it back into 0. For example, limits of 0 by 900 leave the width free and cap the height at
  // 900.
  window->setMaximumSize(limits.max_width > 0 ? limits.max_width : QWIDGETSIZE_MAX,
                         limits.max_height > 0 ? limits.max_height : QWIDGETSIZE_MAX);
}

void RootWindowWin::SetWindowSize(int x, int y, int width, int height, int mode) {
  QWidget* window = GetWindowHandle();
  if (!window)
    return;
  const float scale = CoordinateScale();
  LOG(INFO) << "[RootWindowWin::SetWindowSize] x = " << x * scale << ", y = " << y * scale
            << ", width = " << width * scale << ", height = " << height * scale
            << ", scale_factor = " << scale << ", mode = " << mode
            << ", parent_window_id_ = " << config_.parent_window_id;
  QWidget* parent = parent_window_.data();
  const SizePlacement placement =
      ComputeSetWindowSize(x, y, width, height, mode, scale, MonitorOf(window), parent != nullptr,
                           parent ? parent->x() : 0, parent ? parent->y() : 0);
  // The maximum has to change before the size does, because Qt clamps resize and setGeometry to
  // it. An axis whose new maximum is 0 keeps the one it has.
  if (placement.max_width > 0 || placement.max_height > 0) {
    window->setMaximumSize(
        placement.max_width > 0 ? placement.max_width : window->maximumWidth(),
        placement.max_height > 0 ? placement.max_height : window->maximumHeight());
  }
  // WindowMode also reads these two flags, so without clearing them it would go on reporting 2 or
  // 3 for a window that is normal again.
  if (placement.window_mode_normal && placement.mode != 1) {
    was_maximised_ = false;
    was_full_screen_ = false;
  }
  // Without a move the window keeps its position and is only resized and brought to the front;
  // otherwise position and size are set together.
  if (!placement.move) {
    window->resize(placement.width, placement.height);
    window->raise();
  } else {
    window->setGeometry(placement.x, placement.y, placement.width, placement.height);
  }
  // The parent is told the offset as the caller gave it, before scaling. The manager finds the
  // parent by its id and passes the child on to AttachChildWindow.
  if (parent && services_.window_manager) {
    ChildWindowInfo info;
    info.x_offset = x;
    info.y_offset = y;
    services_.window_manager->AddChildWindowInfoToParentWindow(config_.parent_window_id, window,
                                                               info);
  }
  // The stored size is kept apart from the size just applied, and the page zoom below is worked
  // out from it.
  width_ = placement.stored_width;
  height_ = placement.stored_height;
  // A page laid out for more than the monitor holds at this scale is zoomed
  // out to fit; at scale 1 the zoom stays as it is.
  if (scale != 1.0f && browser_window_) {
    // The monitor is looked up again because the new geometry may have put the window on another
    // one.
    const MonitorRect monitor = MonitorOf(window);
    browser_window_->SetZoomLevel(
        ComputePageZoomLevel(width_, height_, scale, monitor.width, monitor.height));
  }
}

void RootWindowWin::SetWindowTop(bool is_top, bool is_disable_min) {
  QWidget* window = GetWindowHandle();
  // The stay-on-top flag is set on the native window, so nothing can be done before that exists.
  if (!window || !window->windowHandle())
    return;
  // Set on the native window, so the window is not re-created.
  window->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, is_top);
  // The lock keeps the keys that switch away from the window (the Super
  // keys, Alt with Tab, Space or Escape) from the rest of the desktop.
  topmost_lock_ = is_top && is_disable_min;
  // The lock needs both arguments to be true. Any other combination releases it, so
  // SetWindowTop(true, false) keeps the window on top but gives the keys back.
  if (topmost_lock_) {
    if (!platform::cef::TakeKeyboardLock())
      LOG(WARNING) << "[RootWindowWin::SetWindowTop] no keyboard lock without X11";
  } else {
    platform::cef::ReleaseKeyboardLock();
  }
  // The taskbar's own message has no counterpart here.
  LOG(INFO) << "[RootWindowWin::SetWindowTop] taskbar message 1466 (" << topmost_lock_
            << ") dropped";
}

}  // namespace Corvane
