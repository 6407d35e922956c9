#include "src/browser/window_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Corvane {

namespace {

int ClampToInt(double value) {
  if (!(value == value))
    return 0;
  return static_cast<int>(std::max<double>(INT_MIN, std::min<double>(INT_MAX, value)));
}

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
  auto fit = [](int monitor, int* minimum, int* maximum) {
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
  if (h > monitor.height) {
    h = monitor.height;
    placement.max_height = monitor.height;
  }
  if (w > monitor.width) {
    w = monitor.width;
    placement.max_width = monitor.width;
  }
  placement.window_mode_normal = h < monitor.height || w < monitor.width;
  placement.width = w;
  placement.height = h;
  if (placement.mode == 1) {
    placement.move = false;
  } else if (has_parent) {
    px = ClampToInt(static_cast<double>(parent_x) + px);
    py = ClampToInt(static_cast<double>(parent_y) + py);
  } else if (placement.mode == 2) {
    const int center_x = ClampToInt((2.0 * monitor.x + monitor.width) / 2);
    const int center_y = ClampToInt((2.0 * monitor.y + monitor.height) / 2);
    px = center_x - w / 2;
    py = center_y - h / 2;
    px = std::max(px, monitor.x);
    py = std::max(py, monitor.y);
    px = std::min(px, monitor.x + monitor.width - w);
    py = std::min(py, monitor.y + monitor.height - h);
  }
  placement.x = px;
  placement.y = py;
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
  if (scaled_width > available_width && scaled_width > 0 && available_width > 0)
    return std::log(available_width / scaled_width) / std::log(1.2);
  if (scaled_height > available_height && scaled_height > 0 && available_height > 0)
    return std::log(available_height / scaled_height) / std::log(1.2);
  return 0;
}

double ZoomFactorOfLevel(double level) {
  return std::min(5.0, std::max(0.25, std::pow(1.2, level)));
}

}  // namespace Corvane
