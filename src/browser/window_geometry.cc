/*
 * Works out window sizes, positions, resize codes and page zoom from plain numbers; no window is
 * touched and nothing is kept between calls. The set-size, DPI-change and display-change paths
 * scale the configured size, cut the window to the monitor or work area and report such a cut as a
 * new maximum. Dragging a border runs through a chain: HitTest turns a point into a border code,
 * then SystemResizeCommand turns that code into a system command, or ResizeEdgesOfCode turns it
 * into edge bits for ComputeManualResize.
 */
#include "src/browser/window_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Corvane {

namespace {

// Converting NaN or an out-of-range double to int is undefined in C++, so both are dealt with
// before the cast. NaN, the one value unequal to itself, becomes 0. The cast drops the fraction
// toward zero: 2.9 gives 2 and -2.9 gives -2.
int ClampToInt(double value) {
  if (!(value == value))
    return 0;
  return static_cast<int>(std::max<double>(INT_MIN, std::min<double>(INT_MAX, value)));
}

// Rounds up, so 101 at 1.25 (126.25) becomes 127. For negative values that means toward zero: -1
// at 1.5 stays -1.
int Scaled(int value, bool has_parent, double scale) {
  return has_parent ? value : ClampToInt(std::ceil(static_cast<double>(value) * scale));
}

}  // namespace

SizeLimits ComputeSizeLimits(int min_width,
                             int min_height,
                             int max_width,
                             int max_height,
                             bool has_parent,
                             double scale,
                             int monitor_width,
                             int monitor_height) {
  SizeLimits limits;
  limits.min_width = Scaled(min_width, has_parent, scale);
  limits.min_height = Scaled(min_height, has_parent, scale);
  limits.max_width = Scaled(max_width, has_parent, scale);
  limits.max_height = Scaled(max_height, has_parent, scale);
  // The minimum is cut to the monitor first, because the maximum is then compared with the cut
  // value. On a 1080 monitor, 1200 and -1 become 1080 and 1080. With both at 0 the maximum stays
  // 0, which means no limit.
  auto fit = [](int monitor, int* minimum, int* maximum) {
    // Without a usable monitor size the scaled values stay as they are; cutting to 0 would wipe
    // out the minimum.
    if (monitor <= 0)
      return;
    *minimum = std::min(*minimum, monitor);
    *maximum = *maximum < *minimum ? *minimum : std::min(*maximum, monitor);
  };
  fit(monitor_width, &limits.min_width, &limits.max_width);
  fit(monitor_height, &limits.min_height, &limits.max_height);
  return limits;
}

SizePlacement ComputeSetWindowSize(int x,
                                   int y,
                                   int width,
                                   int height,
                                   int mode,
                                   double scale,
                                   const MonitorRect& monitor,
                                   bool has_parent,
                                   int parent_x,
                                   int parent_y) {
  SizePlacement placement;
  placement.mode = mode == 1 || mode == 2 ? mode : 0;
  int px = Scaled(x, has_parent, scale);
  int py = Scaled(y, has_parent, scale);
  int w = Scaled(width, has_parent, scale);
  int h = Scaled(height, has_parent, scale);
  // A cap is also handed back as the new maximum; a side that fits leaves that field at 0.
  if (h > monitor.height) {
    h = monitor.height;
    placement.max_height = monitor.height;
  }
  if (w > monitor.width) {
    w = monitor.width;
    placement.max_width = monitor.width;
  }
  // Tested after the cuts, so it is false only when both sides fill the monitor: on 1920 x 1080, a
  // 1920 x 1000 window still counts as normal.
  placement.window_mode_normal = h < monitor.height || w < monitor.width;
  placement.width = w;
  placement.height = h;
  // The order of these branches matters: mode 1 ignores the parent, and a window with a parent is
  // offset from it even in mode 2, so only a parentless window is centred.
  if (placement.mode == 1) {
    placement.move = false;
  } else if (has_parent) {
    px = ClampToInt(static_cast<double>(parent_x) + px);
    py = ClampToInt(static_cast<double>(parent_y) + py);
  } else if (placement.mode == 2) {
    // The 2.0 moves the sum into double before it can overflow. A monitor at x 1920 and 1280 wide
    // has its centre at 2560, so an 800 wide window starts at 2160.
    const int center_x = ClampToInt((2.0 * monitor.x + monitor.width) / 2);
    const int center_y = ClampToInt((2.0 * monitor.y + monitor.height) / 2);
    px = center_x - w / 2;
    py = center_y - h / 2;
    // Truncation can push the centred place off by one at negative coordinates. For a monitor at x
    // -1921 and a window as wide as its 1921, the centre -960.5 becomes -960 and px becomes -1920;
    // the upper bound below brings it back to -1921.
    px = std::max(px, monitor.x);
    py = std::max(py, monitor.y);
    px = std::min(px, monitor.x + monitor.width - w);
    py = std::min(py, monitor.y + monitor.height - h);
  }
  placement.x = px;
  placement.y = py;
  // Values given with a parent are physical, so they are divided back to DIP: 1001 at 1.5 is
  // stored as 667. The asked size is stored, not the one cut to the monitor. The scale test
  // prevents a division by zero.
  if (has_parent && scale > 0) {
    placement.stored_width = static_cast<int>(width / scale);
    placement.stored_height = static_cast<int>(height / scale);
  } else {
    placement.stored_width = width;
    placement.stored_height = height;
  }
  return placement;
}

double ComputePageZoomLevel(int width,
                            int height,
                            double scale,
                            int available_width,
                            int available_height) {
  const double scaled_width = width * scale;
  const double scaled_height = height * scale;
  // Dividing by log(1.2) changes the logarithm to base 1.2: a page 1200 wide in 1000 gives -1. The
  // tests for positive values keep the argument of the logarithm above zero.
  if (scaled_width > available_width && scaled_width > 0 && available_width > 0)
    return std::log(available_width / scaled_width) / std::log(1.2);
  if (scaled_height > available_height && scaled_height > 0 && available_height > 0)
    return std::log(available_height / scaled_height) / std::log(1.2);
  return 0;
}

DpiChangePlacement ComputeDpiChange(int width,
                                    int height,
                                    double scale,
                                    const MonitorRect& work,
                                    const MonitorRect& suggested,
                                    int client_width,
                                    int client_height,
                                    const SizeLimits& limits) {
  DpiChangePlacement placement;
  placement.limits = limits;
  SizeLimits& l = placement.limits;
  int h = ClampToInt(static_cast<double>(height) * scale);
  if (h > work.height) {
    h = work.height;
    l.max_height = work.height;
  }
  int w = ClampToInt(static_cast<double>(width) * scale);
  if (w > work.width) {
    w = work.width;
    l.max_width = work.width;
  }
  // Runs after the cut to the work area, and shrinks rather than grows, so the result still fits.
  // For example, 800 at 1.5 is 1200; if the client is already 1200 wide, the window becomes 1199.
  if (client_width == w)
    w -= 1;
  if (client_height == h)
    h -= 1;
  // The maximum is raised to the new size before the minimum is lowered to it. The test for a
  // positive value keeps 0 from turning into a real limit.
  if (l.max_height > 0) {
    l.max_height = std::max(l.max_height, h);
    l.min_height = std::min(l.min_height, l.max_height);
  }
  if (l.max_width > 0) {
    l.max_width = std::max(l.max_width, w);
    l.min_width = std::min(l.min_width, l.max_width);
  }
  // Needed even when there is no maximum: a minimum of 1000 with a new width of 600 drops to 600.
  l.min_width = std::min(l.min_width, w);
  l.min_height = std::min(l.min_height, h);
  placement.x = ClampToInt((static_cast<double>(suggested.x) + work.x) / 2);
  placement.y = ClampToInt((static_cast<double>(suggested.y) + work.y) / 2);
  placement.width = w;
  placement.height = h;
  // Uses the final size, so the one-pixel change above also counts: a 1200 wide page in 1199 gets
  // a level slightly below 0.
  placement.zoom_level = ComputePageZoomLevel(width, height, scale, w, h);
  return placement;
}

DisplayChangePlacement ComputeDisplayChange(const MonitorRect& window,
                                            int width,
                                            int height,
                                            double scale,
                                            const MonitorRect& work) {
  DisplayChangePlacement placement;
  int w = window.width;
  if (w > work.width) {
    w = work.width;
    placement.max_width = work.width;
  }
  // The raise follows the cut, so the configured size wins where it is larger than the work area.
  w = std::max(w, ClampToInt(static_cast<double>(width) * scale));
  int h = window.height;
  if (h > work.height) {
    h = work.height;
    placement.max_height = work.height;
  }
  h = std::max(h, ClampToInt(static_cast<double>(height) * scale));
  placement.x = std::max(window.x, 0);
  placement.y = std::max(window.y, 0);
  placement.width = w;
  placement.height = h;
  return placement;
}

HitTestResult HitTest(int x,
                      int y,
                      int width,
                      int height,
                      int window_mode,
                      const SizeLimits& limits) {
  HitTestResult result;
  // Both maxima must be set; otherwise limits left at 0 would compare equal and make an unlimited
  // window look fixed.
  const bool fixed_size = limits.max_width > 0 && limits.max_height > 0 &&
                          limits.min_width == limits.max_width &&
                          limits.min_height == limits.max_height;
  if (window_mode == 2 || window_mode == 3 || fixed_size) {
    result.code = HTCLIENT;
    return result;
  }
  // In a window 800 wide, x from 0 to 9 is the left band and x from 791 up is the right one.
  constexpr int kBand = 10;
  const bool left = x < kBand;
  const bool right = x > width - kBand;
  const bool top = y < kBand;
  const bool bottom = y > height - kBand;
  // Corners come first because a corner point also satisfies both side tests. A point outside
  // every band keeps the default HTCAPTION and an unchanged cursor.
  if (left && top) {
    result = {HTTOPLEFT, ResizeCursor::kSizeNWSE};
  } else if (right && top) {
    result = {HTTOPRIGHT, ResizeCursor::kSizeNESW};
  } else if (left && bottom) {
    result = {HTBOTTOMLEFT, ResizeCursor::kSizeNESW};
  } else if (right && bottom) {
    result = {HTBOTTOMRIGHT, ResizeCursor::kSizeNWSE};
  } else if (left || right) {
    result = {left ? HTLEFT : HTRIGHT, ResizeCursor::kSizeWE};
  } else if (top || bottom) {
    result = {top ? HTTOP : HTBOTTOM, ResizeCursor::kSizeNS};
  }
  return result;
}

int SystemResizeCommand(int code, int width, int height, const SizeLimits& limits) {
  const bool width_fits =
      limits.min_width <= width && (limits.max_width <= 0 || width <= limits.max_width);
  const bool height_fits =
      limits.min_height <= height && (limits.max_height <= 0 || height <= limits.max_height);
  bool allowed = false;
  switch (code) {
    case HTLEFT:
    case HTRIGHT:
      allowed = width_fits;
      break;
    case HTTOP:
    case HTBOTTOM:
      allowed = height_fits;
      break;
    case HTTOPLEFT:
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
    case HTBOTTOMRIGHT:
      // One fitting direction is enough here. At width 1200 with limits 800 to 1000 and a fitting
      // height, HTLEFT gives 0 but HTTOPLEFT gives 0xF004.
      allowed = width_fits || height_fits;
      break;
    default:
      return 0;
  }
  // SC_SIZE (0xF000) plus the side: left 1, right 2, top 3, top left 4, ...
  return allowed ? 0xF000 + (code - 9) : 0;
}

// The bits combine, so HTTOPLEFT gives 2 | 1 = 3. A result of 0 makes ComputeManualResize return
// the start rectangle unchanged.
int ResizeEdgesOfCode(int code) {
  switch (code) {
    case HTLEFT:
      return kEdgeLeft;
    case HTRIGHT:
      return kEdgeRight;
    case HTTOP:
      return kEdgeTop;
    case HTBOTTOM:
      return kEdgeBottom;
    case HTTOPLEFT:
      return kEdgeTop | kEdgeLeft;
    case HTTOPRIGHT:
      return kEdgeTop | kEdgeRight;
    case HTBOTTOMLEFT:
      return kEdgeBottom | kEdgeLeft;
    case HTBOTTOMRIGHT:
      return kEdgeBottom | kEdgeRight;
    default:
      return 0;
  }
}

namespace {

// The minimum, at least 1, wins over a smaller maximum: asked 250 with limits 300 and 200 gives
// 300. A maximum of 0 or less sets no upper bound.
int ClampSide(double size, int minimum, int maximum) {
  double clamped = std::max<double>(size, std::max(minimum, 1));
  if (maximum > 0)
    clamped = std::min<double>(clamped, std::max(maximum, std::max(minimum, 1)));
  return ClampToInt(clamped);
}

}  // namespace

MonitorRect ComputeManualResize(const MonitorRect& start,
                                int edges,
                                int dx,
                                int dy,
                                const SizeLimits& limits) {
  MonitorRect rect = start;
  if (edges & (kEdgeLeft | kEdgeRight)) {
    // On the left edge a move to the left, a negative dx, widens the window, hence the sign
    // change.
    const double asked = static_cast<double>(start.width) + ((edges & kEdgeLeft) ? -dx : dx);
    rect.width = ClampSide(asked, limits.min_width, limits.max_width);
    // The place follows from the clamped width, not from dx; otherwise the window would slide once
    // a limit is reached. From x 100 and width 400, dx 150 with minimum 300 gives width 300 and x
    // 200, so the right side stays at 500.
    if (edges & kEdgeLeft)
      rect.x = ClampToInt(static_cast<double>(start.x) + start.width - rect.width);
  }
  if (edges & (kEdgeTop | kEdgeBottom)) {
    const double asked = static_cast<double>(start.height) + ((edges & kEdgeTop) ? -dy : dy);
    rect.height = ClampSide(asked, limits.min_height, limits.max_height);
    if (edges & kEdgeTop)
      rect.y = ClampToInt(static_cast<double>(start.y) + start.height - rect.height);
  }
  return rect;
}

// Level 0 gives 1; level 9 (about 5.16) is held at 5 and level -8 (about 0.23) at 0.25.
double ZoomFactorOfLevel(double level) {
  return std::min(5.0, std::max(0.25, std::pow(1.2, level)));
}

}  // namespace Corvane
