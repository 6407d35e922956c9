// The root window following its screen: a move to another screen or a new
// scale of its screen (what Windows sends as WM_DPICHANGED), and a new
// resolution of its screen (WM_DISPLAYCHANGE), seen through Qt's screen
// signals. The page hears of them as "ScreenInfoChange".
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <json/value.h>

#include "src/browser/client_context.h"
#include "src/browser/em_functions.h"
#include "src/browser/root_window_win.h"
#include "src/browser/util_win.h"
#include "src/browser/window_geometry.h"
#include "src/logging/logging.h"

namespace Corvane {

namespace {

MonitorRect ToMonitorRect(const ScreenRect& rect) {
  return MonitorRect{rect.x, rect.y, rect.width, rect.height};
}

}  // namespace

// Without a window the rectangle stays at its defaults. With one, it holds Qt's own window
// coordinates, the form the monitor lookups below receive.
ScreenRect RootWindowWin::MainWindowRect() const {
  ScreenRect rect;
  if (GetWindowHandle()) {
    rect.x = GetWindowHandle()->x();
    rect.y = GetWindowHandle()->y();
    rect.width = GetWindowHandle()->width();
    rect.height = GetWindowHandle()->height();
  }
  return rect;
}

void RootWindowWin::WatchScreen() {
  // Qt makes the QWindow with the native window, so before that this returns without watching
  // anything. CreateRootWindow therefore calls it after show().
  QWindow* window = GetWindowHandle() ? GetWindowHandle()->windowHandle() : nullptr;
  if (!window)
    return;
  // This is the orientation that OnDisplayChange later compares against.
  landscape_ = IsScreenLandscape();
  // The slots hold a weak reference, so a connection does not keep the root window alive. With the
  // widget as context object, Qt drops the connections when the widget is destroyed.
  std::weak_ptr<RootWindowWin> weak = weak_from_this();
  QObject::connect(window, &QWindow::screenChanged, GetWindowHandle(), [weak](QScreen*) {
    if (std::shared_ptr<RootWindowWin> self = weak.lock()) {
      // The per-screen signals are moved to the new screen first, then the move itself is handled.
      self->WatchScreenSignals();
      self->OnScreenScaleOrMonitorChanged();
    }
  });
  WatchScreenSignals();
}

void RootWindowWin::WatchScreenSignals() {
  // The connections belong to one QScreen. Without these disconnects the window would still react
  // to a screen it has left; on a first call they do nothing.
  QObject::disconnect(screen_geometry_connection_);
  QObject::disconnect(screen_dpi_connection_);
  QScreen* screen = GetWindowHandle() && GetWindowHandle()->windowHandle() ? GetWindowHandle()->windowHandle()->screen()
                                                       : nullptr;
  if (!screen)
    return;
  std::weak_ptr<RootWindowWin> weak = weak_from_this();
  screen_geometry_connection_ =
      QObject::connect(screen, &QScreen::geometryChanged, GetWindowHandle(), [weak](const QRect&) {
        if (std::shared_ptr<RootWindowWin> self = weak.lock())
          self->OnScreenResolutionChanged();
      });
  screen_dpi_connection_ =
      QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, GetWindowHandle(), [weak](qreal) {
        if (std::shared_ptr<RootWindowWin> self = weak.lock())
          self->OnScreenScaleOrMonitorChanged();
      });
}

// A result of 3 means another screen, and the window is fitted to it. A result of 2 means the same
// screen, and the page is told its figures. A result of 0 means the lookup failed, and nothing
// happens.
void RootWindowWin::OnScreenScaleOrMonitorChanged() {
  if (!GetWindowHandle())
    return;
  const ScreenRect rect = MainWindowRect();
  const int result = IsChangeScreenDpi(rect);
  if (result == 3) {
    OnDpiChanged(rect);
    LOG(INFO) << "[RootWindowWin::RootWndProc] Switch to double screen";
  } else if (result == 2) {
    LOG(INFO) << "[RootWindowWin::RootWndProc] Switch to single screen";
    if (GetWindowHandle()->isMaximized())
      was_maximised_ = true;
    SendScreenInfoChangedMsg(rect);
  }
}

void RootWindowWin::OnScreenResolutionChanged() {
  if (!GetWindowHandle())
    return;
  if (IsChangeScreenRst(MainWindowRect()) == 2) {
    OnDisplayChange(MainWindowRect());
    // OnDisplayChange can return before it records the maximised state, for example when the
    // orientation is unchanged. Show() reads this flag later.
    if (GetWindowHandle()->isMaximized())
      was_maximised_ = true;
  }
}

// Returns 0 when the lookup fails, 1 when the size matches the stored one, and 2 after storing a
// new size. With 1920x1080 stored, a turn to 1080x1920 gives 2, and asking again gives 1.
int RootWindowWin::IsChangeScreenRst(const ScreenRect& rect) {
  QScreen* monitor = nullptr;
  int width = 0;
  int height = 0;
  if (!GetMonitorSizeForRect(rect, &monitor, &width, &height)) {
    LOG(WARNING) << "[RootWindowWin::IsChangeScreenRst] GetScreenResolution error";
    return 0;
  }
  if (width == screen_width_ && height == screen_height_)
    return 1;
  screen_width_ = width;
  screen_height_ = height;
  LOG(INFO) << "[RootWindowWin::IsChangeScreenRst] screen size changed";
  return 2;
}

int RootWindowWin::IsChangeScreenDpi(const ScreenRect& rect) {
  QScreen* monitor = nullptr;
  // The size goes straight into the members that IsChangeScreenRst compares with, so a move to
  // another screen also renews that baseline.
  if (!GetMonitorSizeForRect(rect, &monitor, &screen_width_, &screen_height_)) {
    LOG(WARNING) << "[RootWindowWin::IsChangeScreenDpi] GetScreenResolution error";
    return 0;
  }
  // The factor is kept as a whole percentage: 1.5 becomes 150.
  dpi_percent_ = static_cast<int>(GetWindowScaleFactor(GetWindowHandle()) * 100);
  if (monitor == last_monitor_.data())
    return 2;
  last_monitor_ = monitor;
  return 3;
}

void RootWindowWin::OnDpiChanged(const ScreenRect& suggested) {
  if (!browser_window_ || !GetWindowHandle())
    return;
  if (parent_window_) {
    LOG(INFO) << "[RootWindowWin::OnDpiChanged] Nothing done OnDpiChange,parent_window_id_ = "
              << config_.parent_window_id << ", window_name_ = " << config_.window_name;
    return;
  }
  MonitorInfo monitor;
  if (!GetWindowMonitorInfo(GetWindowHandle(), &monitor))
    return;
  const double scale = CoordinateScale();
  SizeLimits limits;
  // Qt marks "no maximum" with QWIDGETSIZE_MAX, while the placement code uses 0. The value is
  // translated here and back again when the new limits are set.
  limits.min_width = GetWindowHandle()->minimumWidth();
  limits.min_height = GetWindowHandle()->minimumHeight();
  limits.max_width = GetWindowHandle()->maximumWidth() >= QWIDGETSIZE_MAX ? 0 : GetWindowHandle()->maximumWidth();
  limits.max_height = GetWindowHandle()->maximumHeight() >= QWIDGETSIZE_MAX ? 0 : GetWindowHandle()->maximumHeight();
  // The size is read before the limits change, because setting a minimum or maximum can resize the
  // widget at once.
  const int client_width = GetWindowHandle()->width();
  const int client_height = GetWindowHandle()->height();
  const DpiChangePlacement placement =
      ComputeDpiChange(width_, height_, scale, ToMonitorRect(monitor.work),
                       ToMonitorRect(suggested), client_width, client_height, limits);
  // The new limits go in before SetBounds. Qt clamps a geometry to the limits in force, so the old
  // ones could cut the new size.
  GetWindowHandle()->setMinimumSize(placement.limits.min_width, placement.limits.min_height);
  GetWindowHandle()->setMaximumSize(
      placement.limits.max_width > 0 ? placement.limits.max_width : QWIDGETSIZE_MAX,
      placement.limits.max_height > 0 ? placement.limits.max_height : QWIDGETSIZE_MAX);
  SetBounds(placement.x, placement.y, placement.width, placement.height);
  LOG(INFO) << "[RootWindowWin::OnDpiChanged] width = " << width_ * scale
            << ", dpi height = " << height_ * scale << ", current width = " << width_
            << ", current height = " << height_ << ", desk_width = " << monitor.work.width
            << ", desk_height = " << monitor.work.height
            << ", min_width_ = " << placement.limits.min_width
            << ", min_height_ = " << placement.limits.min_height
            << ", max_width_ = " << placement.limits.max_width
            << ", max_height_ = " << placement.limits.max_height
            << ", set_desk_width = " << placement.width
            << ", set_desk_height = " << placement.height << ", cur_width = " << client_width
            << ", cur_height = " << client_height;
  browser_window_->SetZoomLevel(placement.zoom_level);
}

// The page gets the new figures whatever the orientation. Only a flip between landscape and
// portrait goes further: the window is refitted where portrait is supported or there is no
// context, and otherwise a portrait screen is turned back.
void RootWindowWin::OnDisplayChange(const ScreenRect& rect) {
  LOG(INFO) << "[RootWindowWin::OnDisplayChange] DisplayChanged";
  SendScreenInfoChangedMsg(rect);
  const bool landscape = IsScreenLandscape();
  if (landscape == landscape_)
    return;
  ClientContext* context = services_.context;
  if (!context || context->support_portrait) {
    // This is stored only on the branch that accepts the flip. When portrait is refused,
    // landscape_ keeps its value, so the screen's return to landscape counts as no change.
    landscape_ = landscape;
    if (!GetWindowHandle())
      return;
    // This has to come before SetBounds, which ends Qt's maximised state.
    if (GetWindowHandle()->isMaximized())
      was_maximised_ = true;
    MonitorInfo monitor;
    if (!GetWindowMonitorInfo(GetWindowHandle(), &monitor))
      return;
    const DisplayChangePlacement placement = ComputeDisplayChange(
        ToMonitorRect(rect), width_, height_, CoordinateScale(), ToMonitorRect(monitor.work));
    // A maximum of 0 means no new limit on that side, and the current one is kept. When both are 0
    // the limits are not touched.
    if (placement.max_width > 0 || placement.max_height > 0) {
      GetWindowHandle()->setMaximumSize(
          placement.max_width > 0 ? placement.max_width : GetWindowHandle()->maximumWidth(),
          placement.max_height > 0 ? placement.max_height : GetWindowHandle()->maximumHeight());
    }
    SetBounds(placement.x, placement.y, placement.width, placement.height);
  } else if (!landscape) {
    const int result = ResetDisplayOrientation();
    if (result != 0) {
      LOG(ERROR) << "[RootWindowWin::OnDisplayChange] RotateToLandscape failed, error code = "
                 << result;
    }
  }
}

// The size is measured afresh into locals, so the stored baseline of IsChangeScreenRst stays as it
// is. If the lookup fails, no event is sent.
void RootWindowWin::SendScreenInfoChangedMsg(const ScreenRect& rect) {
  QScreen* monitor = nullptr;
  int width = 0;
  int height = 0;
  if (!GetMonitorSizeForRect(rect, &monitor, &width, &height)) {
    LOG(WARNING) << "[RootWindowWin::SendScreenInfoChangedMsg] GetScreenResolution error";
    return;
  }
  Json::Value data(Json::objectValue);
  data["screen_width"] = width;
  data["screen_height"] = height;
  data["screen_dpi"] = static_cast<int>(GetWindowScaleFactor(GetWindowHandle()) * 100);
  const std::string text = StyledJson(data);
  LOG(INFO) << "[RootWindowWin::SendScreenInfoChangeMsg] ScreenInfo: " << text;
  SendFrameworkEvent(browser_window_.get(), "ScreenInfoChange", text);
}

}  // namespace Corvane
