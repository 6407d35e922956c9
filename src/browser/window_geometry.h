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

// What a move to a monitor of another scale does with the window: a size of
// the configured |width| x |height| DIP at |scale|, within the monitor's work
// area |work| (which then caps the maximum), always different from the
// client size now (so that the window is laid out again), at the middle
// between the suggested place and the work area's origin; the limits made to
// hold it, and the page zoom that fits the page into it. A maximum of 0 is
// "no limit" and stays so.
struct DpiChangePlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  SizeLimits limits;
  double zoom_level = 0;
};
DpiChangePlacement ComputeDpiChange(int width,
                                    int height,
                                    double scale,
                                    const MonitorRect& work,
                                    const MonitorRect& suggested,
                                    int client_width,
                                    int client_height,
                                    const SizeLimits& limits);

// Where a window at |window| goes after the display changed between portrait
// and landscape: its size, at most the work area (which then caps the
// maximum) and at least the configured |width| x |height| DIP at |scale|, at
// its place pulled to non-negative coordinates.
struct DisplayChangePlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int max_width = 0;  // 0: the maximum stays
  int max_height = 0;
};
DisplayChangePlacement ComputeDisplayChange(const MonitorRect& window,
                                            int width,
                                            int height,
                                            double scale,
                                            const MonitorRect& work);

// Where a point of the borderless window lies, in the window system's codes.
enum HitTestCode {
  HTCLIENT = 1,
  HTCAPTION = 2,
  HTLEFT = 10,
  HTRIGHT = 11,
  HTTOP = 12,
  HTTOPLEFT = 13,
  HTTOPRIGHT = 14,
  HTBOTTOM = 15,
  HTBOTTOMLEFT = 16,
  HTBOTTOMRIGHT = 17,
};
// The cursor a border code shows; kUnchanged for every other code.
enum class ResizeCursor { kUnchanged, kSizeNWSE, kSizeNESW, kSizeWE, kSizeNS };
struct HitTestResult {
  int code = HTCAPTION;
  ResizeCursor cursor = ResizeCursor::kUnchanged;
};
// The point (|x|, |y|) of a client area of |width| x |height|: a band of 10
// pixels along each edge resizes (corners first), the rest is HTCAPTION. A
// maximised or full-screen window (|window_mode| 2 or 3), or one whose
// minimum equals its maximum, is all HTCLIENT.
HitTestResult HitTest(int x,
                      int y,
                      int width,
                      int height,
                      int window_mode,
                      const SizeLimits& limits);

// Whether a press on the border band of |code| starts a resize of a window
// of |width| x |height|: the sides need the size across them within the
// limits, the corners either; 0 when it does not, else the system command
// of the resize (0xF001 + code - 10 for codes 10 to 17).
int SystemResizeCommand(int code, int width, int height, const SizeLimits& limits);

// The sides a border code resizes.
enum ResizeEdge { kEdgeLeft = 1, kEdgeTop = 2, kEdgeRight = 4, kEdgeBottom = 8 };
int ResizeEdgesOfCode(int code);
// A window at |start| resized by its |edges| with the mouse moved by (|dx|,
// |dy|) since the press, within its limits (at least 1 x 1); the opposite
// sides stay where they were.
MonitorRect ComputeManualResize(const MonitorRect& start,
                                int edges,
                                int dx,
                                int dy,
                                const SizeLimits& limits);

// The engine's zoom factor for a level (1.2 to the level), kept within what
// the engine takes (0.25 to 5).
double ZoomFactorOfLevel(double level);

}  // namespace Corvane

#endif  // SRC_BROWSER_WINDOW_GEOMETRY_H_
