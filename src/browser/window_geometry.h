// The root window's size rules as pure functions of the monitor, the scale
// and the asked sizes, in window coordinates. Products are computed in double
// and clamped, so page values that overflow when scaled stay inside the
// monitor.
#ifndef SRC_BROWSER_WINDOW_GEOMETRY_H_
#define SRC_BROWSER_WINDOW_GEOMETRY_H_

namespace Corvane {

// Minimum and maximum tracking size; 0 is "no limit".
struct SizeLimits {
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
};

// SetWindowSizeLimit: values scaled (rounded up) unless the window has a
// parent, the minimum kept within the monitor, and a maximum below the
// minimum (-1 among them) made equal to it.
SizeLimits ComputeSizeLimits(int min_width,
                             int min_height,
                             int max_width,
                             int max_height,
                             bool has_parent,
                             double scale,
                             int monitor_width,
                             int monitor_height);

struct MonitorRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What SetWindowSize does with the window.
struct SizePlacement {
  int mode = 0;  // 0, 1 or 2; other modes became 0
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool move = true;                 // false for mode 1: resized in place
  bool window_mode_normal = false;  // the size is below the monitor
  int max_width = 0;                // 0: the maximum stays
  int max_height = 0;
  int stored_width = 0;  // the configured size in DIP afterwards
  int stored_height = 0;
};

// SetWindowSize at |scale| on |monitor|; with a parent the values are
// physical and the place is relative to the parent's origin.
SizePlacement ComputeSetWindowSize(int x,
                                   int y,
                                   int width,
                                   int height,
                                   int mode,
                                   double scale,
                                   const MonitorRect& monitor,
                                   bool has_parent,
                                   int parent_x,
                                   int parent_y);

// The page zoom level that fits a page of |width| x |height| DIP at |scale|
// into |available_width| x |available_height|: each step of 1 is a factor of
// 1.2, negative to shrink; 0 when the page fits. The width decides first.
double ComputePageZoomLevel(int width,
                            int height,
                            double scale,
                            int available_width,
                            int available_height);

// The engine's zoom factor for a level (1.2 to the level), kept within what
// the engine takes (0.25 to 5).
double ZoomFactorOfLevel(double level);

}  // namespace Corvane

#endif  // SRC_BROWSER_WINDOW_GEOMETRY_H_
