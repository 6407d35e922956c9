/*
 * Checks the arithmetic of window sizes, positions, zoom and resizing as plain functions of
 * numbers, with no window or screen involved. Configured sizes are logical and are multiplied by
 * the monitor's scale, rounding up, whereas sizes given with a parent are already physical. A
 * limit of 0 stands for no limit, and rectangles hold x, y, width and height rather than two
 * corners. Most tests walk a table whose case name is traced, so a failure names its row.
 */
#include "src/browser/window_geometry.h"

#include <cmath>

#include <gtest/gtest.h>

#include <climits>

namespace Corvane {
namespace {

// 801 x 601 at 1.25 is 1001.25 x 751.25, rounded up to 1002 x 752. The minimum is capped at the
// monitor just like the maximum, since a larger one could never fit. INT_MAX times 1.5 no longer
// fits an int, so the cap has to apply before the value is converted back.
TEST(WindowGeometry, SizeLimitsKeepTheMinimumWithinTheMonitor) {
  struct Case {
    const char* name;
    int min_w, min_h, max_w, max_h;
    bool parent;
    double scale;
    SizeLimits expected;
  } const kCases[] = {
      {"a maximum of -1 equals the minimum", 800, 600, -1, -1, false, 1.0, {800, 600, 800, 600}},
      {"scaled and rounded up", 801, 601, 1000, 700, false, 1.25, {1002, 752, 1250, 875}},
      {"with a parent the values are physical",
       801,
       601,
       1000,
       700,
       true,
       1.25,
       {801, 601, 1000, 700}},
      {"larger than the monitor", 3000, 2000, 4000, 3000, false, 1.0, {1920, 1080, 1920, 1080}},
      {"overflowing when scaled",
       INT_MAX,
       INT_MAX,
       INT_MAX,
       INT_MAX,
       false,
       1.5,
       {1920, 1080, 1920, 1080}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const SizeLimits limits =
        ComputeSizeLimits(c.min_w, c.min_h, c.max_w, c.max_h, c.parent, c.scale, 1920, 1080);
    EXPECT_EQ(c.expected.min_width, limits.min_width);
    EXPECT_EQ(c.expected.min_height, limits.min_height);
    EXPECT_EQ(c.expected.max_width, limits.max_width);
    EXPECT_EQ(c.expected.max_height, limits.max_height);
  }
}

TEST(WindowGeometry, SetWindowSizePlacesClampsAndStoresTheSize) {
  // The origin of 100 makes a forgotten offset visible: centring 800 x 600 gives x = 100 + (1920 -
  // 800) / 2 = 660 and y = (1080 - 600) / 2 = 240.
  const MonitorRect monitor{100, 0, 1920, 1080};
  struct Case {
    const char* name;
    // Position and size are both scaled: at 1.25 the point 10, 20 becomes 13, 25, as 12.5 is
    // rounded up.
    int x, y, w, h, mode;
    double scale;
    bool parent;
    // The stored size is the requested logical one, before clamping: a height of 5000 is stored
    // although the window gets 1080. A maximum is set only for a side that was cut, such as 2000 x
    // 1.25 = 2500 cut to 1920. The window stops being normal only when it fills the monitor in
    // both directions.
    SizePlacement expected;
  } const kCases[] = {
      // mode, x, y, width, height, move, normal, max_w, max_h, stored_w, stored_h
      {"mode 0 at scale 1",
       10,
       20,
       800,
       600,
       0,
       1.0,
       false,
       {0, 10, 20, 800, 600, true, true, 0, 0, 800, 600}},
      {"mode 0 at scale 1.25",
       10,
       20,
       800,
       600,
       0,
       1.25,
       false,
       {0, 13, 25, 1000, 750, true, true, 0, 0, 800, 600}},
      {"mode 1 resizes in place",
       10,
       20,
       800,
       600,
       1,
       1.0,
       false,
       {1, 10, 20, 800, 600, false, true, 0, 0, 800, 600}},
      {"mode 2 centres on the monitor",
       0,
       0,
       800,
       600,
       2,
       1.0,
       false,
       {2, 660, 240, 800, 600, true, true, 0, 0, 800, 600}},
      {"too high: clamped, maximum height set",
       0,
       0,
       800,
       5000,
       2,
       1.0,
       false,
       {2, 660, 0, 800, 1080, true, true, 0, 1080, 800, 5000}},
      {"too wide at 1.25",
       0,
       0,
       2000,
       500,
       0,
       1.25,
       false,
       {0, 0, 0, 1920, 625, true, true, 1920, 0, 2000, 500}},
      {"the whole monitor",
       0,
       0,
       1920,
       1080,
       0,
       1.0,
       false,
       {0, 0, 0, 1920, 1080, true, false, 0, 0, 1920, 1080}},
      {"a mode out of range acts as 0",
       5,
       5,
       300,
       200,
       7,
       1.0,
       false,
       {0, 5, 5, 300, 200, true, true, 0, 0, 300, 200}},
      {"with a parent: physical, at the parent's origin",
       10,
       20,
       500,
       400,
       0,
       1.25,
       true,
       {0, 310, 420, 500, 400, true, true, 0, 0, 400, 320}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The last two arguments are the parent's origin and matter only in the case with a parent,
    // where 300 + 10 = 310 and 400 + 20 = 420 without scaling. Its stored size is divided back by
    // the scale: 500 x 400 becomes 400 x 320.
    const SizePlacement p =
        ComputeSetWindowSize(c.x, c.y, c.w, c.h, c.mode, c.scale, monitor, c.parent, 300, 400);
    const SizePlacement& e = c.expected;
    EXPECT_EQ(e.mode, p.mode);
    EXPECT_EQ(e.x, p.x);
    EXPECT_EQ(e.y, p.y);
    EXPECT_EQ(e.width, p.width);
    EXPECT_EQ(e.height, p.height);
    EXPECT_EQ(e.move, p.move);
    EXPECT_EQ(e.window_mode_normal, p.window_mode_normal);
    EXPECT_EQ(e.max_width, p.max_width);
    EXPECT_EQ(e.max_height, p.max_height);
    EXPECT_EQ(e.stored_width, p.stored_width);
    EXPECT_EQ(e.stored_height, p.stored_height);
  }
}

// A zoom level is an exponent of 1.2, so the level is the logarithm to base 1.2 of available over
// needed size. 1600 at 1.25 needs 2000 of 1920 pixels, a factor of 0.96 and a level of about
// -0.22. A page that fits stays at 0 and is not enlarged. An available size of 0 has to be caught
// first, as its logarithm is minus infinity.
TEST(WindowGeometry, PageZoomFitsThePageIntoTheMonitor) {
  struct Case {
    int width, height;
    double scale;
    int available_width, available_height;
    double level;
  } const kCases[] = {
      {1280, 720, 1.0, 1920, 1080, 0},
      // Too wide at 1.25: the width decides, ln(1920 / 2000) / ln(1.2).
      {1600, 900, 1.25, 1920, 1200, std::log(1920.0 / 2000.0) / std::log(1.2)},
      // Wide enough but too tall.
      {1200, 1000, 1.5, 1920, 1080, std::log(1080.0 / 1500.0) / std::log(1.2)},
      // Both too large: the width still decides.
      {2000, 2000, 1.0, 1000, 500, std::log(1000.0 / 2000.0) / std::log(1.2)},
      {1280, 720, 1.5, 0, 0, 0},  // no monitor known
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.scale);
    EXPECT_NEAR(c.level,
                ComputePageZoomLevel(c.width, c.height, c.scale, c.available_width,
                                     c.available_height),
                1e-9);
  }
  EXPECT_DOUBLE_EQ(1.0, ZoomFactorOfLevel(0));
  EXPECT_NEAR(1.0 / 1.2, ZoomFactorOfLevel(-1), 1e-12);
  // The factor is held between 0.25 and 5; unclamped, level -50 would give about 0.0001 and level
  // 50 about 9100.
  EXPECT_DOUBLE_EQ(0.25, ZoomFactorOfLevel(-50));
  EXPECT_DOUBLE_EQ(5.0, ZoomFactorOfLevel(50));
}

}  // namespace
}  // namespace Corvane

namespace Corvane {
namespace {

// A move to a monitor of another scale: the configured size at the new
// scale within the work area, never the size the window has now, placed
// between the suggested place and the work area's origin.
TEST(WindowGeometry, DpiChangeFitsTheConfiguredSizeIntoTheWorkArea) {
  const MonitorRect work{1920, 0, 1600, 1000};
  // Only the origin of this rectangle has an effect: the first case expects 800 x 600 at 1.25, so
  // 1000 x 750, not the 1000 x 700 suggested here.
  const MonitorRect suggested{2000, 100, 1000, 700};
  struct Case {
    const char* name;
    int width, height;
    double scale;
    // Giving a window the size it already has normally brings no resize event, while one pixel
    // less does. The minimum drops from 800 to 799 along with it, or it would forbid the new size.
    int client_width, client_height;
    SizeLimits limits;
    int w, h;
    // Limits follow only the side that was cut. 1600 at 1.5 needs 2400 and gets 1600, so both
    // width limits fall to 1600, while the maximum height of 2000 stays. A cut side without a
    // maximum gains one: 0 becomes 1000.
    SizeLimits expected;
    bool zoomed;
  } const kCases[] = {
      {"fits", 800, 600, 1.25, 0, 0, {400, 300, 0, 0}, 1000, 750, {400, 300, 0, 0}, false},
      // The page then is one pixel too large, and zoomed out by as much.
      {"same as the client size: one pixel less", 800, 600, 1.0, 800, 600, {800, 600, 800, 600},
       799, 599, {799, 599, 800, 600}, true},
      {"wider than the work area", 1600, 600, 1.5, 0, 0, {1700, 300, 1800, 2000}, 1600, 900,
       {1600, 300, 1600, 2000}, true},
      {"higher than the work area", 600, 800, 1.5, 0, 0, {0, 0, 0, 0}, 900, 1000,
       {0, 0, 0, 1000}, true},
      {"overflowing when scaled", INT_MAX, INT_MAX, 2.0, 0, 0, {0, 0, 0, 0}, 1600, 1000,
       {0, 0, 1600, 1000}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const DpiChangePlacement placement = ComputeDpiChange(
        c.width, c.height, c.scale, work, suggested, c.client_width, c.client_height, c.limits);
    // Halfway between the two origins, whatever the size: (1920 + 2000) / 2 = 1960 and (0 + 100) /
    // 2 = 50.
    EXPECT_EQ(1960, placement.x);
    EXPECT_EQ(50, placement.y);
    EXPECT_EQ(c.w, placement.width);
    EXPECT_EQ(c.h, placement.height);
    EXPECT_EQ(c.expected.min_width, placement.limits.min_width);
    EXPECT_EQ(c.expected.min_height, placement.limits.min_height);
    EXPECT_EQ(c.expected.max_width, placement.limits.max_width);
    EXPECT_EQ(c.expected.max_height, placement.limits.max_height);
    if (c.zoomed)
      EXPECT_LT(placement.zoom_level, 0);
    else
      EXPECT_EQ(0, placement.zoom_level);
  }
  // The exact level for one cut width: 1600 of 2400 pixels is a factor of two thirds, about level
  // -2.22.
  const DpiChangePlacement wide = ComputeDpiChange(1600, 600, 1.5, work, suggested, 0, 0, {});
  EXPECT_DOUBLE_EQ(std::log(1600 / (1600 * 1.5)) / std::log(1.2), wide.zoom_level);
}

// Unlike a DPI change, this starts from the window's present size, raises it to the scaled
// configured size and then cuts it to the work area. A present height of 900 therefore survives a
// configured 600, while 500 x 400 grows to 1000 x 750. That width fills the work area exactly
// without being cut, so no maximum is set.
TEST(WindowGeometry, DisplayChangeKeepsTheWindowInTheWorkArea) {
  const MonitorRect work{0, 0, 1000, 1600};
  struct Case {
    const char* name;
    MonitorRect window;
    int width, height;
    double scale;
    DisplayChangePlacement expected;
  } const kCases[] = {
      {"fits", {10, 20, 800, 600}, 800, 600, 1.0, {10, 20, 800, 600, 0, 0}},
      {"wider than the work area", {-30, -40, 1600, 900}, 800, 600, 1.0,
       {0, 0, 1000, 900, 1000, 0}},
      {"at least the configured size", {0, 0, 500, 400}, 800, 600, 1.25,
       {0, 0, 1000, 750, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const DisplayChangePlacement placement =
        ComputeDisplayChange(c.window, c.width, c.height, c.scale, work);
    EXPECT_EQ(c.expected.x, placement.x);
    EXPECT_EQ(c.expected.y, placement.y);
    EXPECT_EQ(c.expected.width, placement.width);
    EXPECT_EQ(c.expected.height, placement.height);
    EXPECT_EQ(c.expected.max_width, placement.max_width);
    EXPECT_EQ(c.expected.max_height, placement.max_height);
  }
}

}  // namespace
}  // namespace Corvane

namespace Corvane {
namespace {

// The band is ten pixels wide: y = 9 still hits the top, 10, 10 no longer does. Where two bands
// meet, the corner wins over either side. Modes 2 and 3 and a fixed size offer no resizing.
// All-zero limits also have equal minimum and maximum, but mean no limits, so the fixed-size test
// must leave them out.
TEST(WindowGeometry, HitTestFindsTheResizeBandAndItsCursor) {
  const SizeLimits free_size{400, 300, 0, 0};
  struct Case {
    const char* name;
    int x, y, mode;
    SizeLimits limits;
    int code;
    ResizeCursor cursor;
  } const kCases[] = {
      {"top left corner", 5, 5, 0, free_size, HTTOPLEFT, ResizeCursor::kSizeNWSE},
      {"top right corner", 795, 5, 0, free_size, HTTOPRIGHT, ResizeCursor::kSizeNESW},
      {"bottom left corner", 5, 595, 0, free_size, HTBOTTOMLEFT, ResizeCursor::kSizeNESW},
      {"bottom right corner", 795, 595, 0, free_size, HTBOTTOMRIGHT, ResizeCursor::kSizeNWSE},
      {"left", 0, 300, 0, free_size, HTLEFT, ResizeCursor::kSizeWE},
      {"right", 791, 300, 0, free_size, HTRIGHT, ResizeCursor::kSizeWE},
      {"top", 400, 9, 0, free_size, HTTOP, ResizeCursor::kSizeNS},
      {"bottom", 400, 599, 0, free_size, HTBOTTOM, ResizeCursor::kSizeNS},
      {"inside the band's edge", 10, 10, 0, free_size, HTCAPTION, ResizeCursor::kUnchanged},
      {"maximised", 5, 5, 2, free_size, HTCLIENT, ResizeCursor::kUnchanged},
      {"full screen", 5, 5, 3, free_size, HTCLIENT, ResizeCursor::kUnchanged},
      {"minimum equals maximum", 5, 5, 0, {800, 600, 800, 600}, HTCLIENT,
       ResizeCursor::kUnchanged},
      {"no limits at all", 5, 5, 0, {0, 0, 0, 0}, HTTOPLEFT, ResizeCursor::kSizeNWSE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Points are relative to the window's own top left corner, with a size of 800 x 600 in every
    // case.
    const HitTestResult result = HitTest(c.x, c.y, 800, 600, c.mode, c.limits);
    EXPECT_EQ(c.code, result.code);
    EXPECT_EQ(c.cursor, result.cursor);
  }
}

// The commands are the Windows SC_SIZE value 0xF000 plus a direction: 1 left, 2 right, 3 top, 4
// top left, 8 bottom right. A side counts only the dimension it changes. A corner needs just one
// of the two to fit: 800 is below a minimum of 900, but 600 is above 300, so 0xF004 is given. 0
// means that no resize may start.
TEST(WindowGeometry, SystemResizeNeedsTheSizeWithinItsLimits) {
  struct Case {
    const char* name;
    int code;
    SizeLimits limits;
    int command;
  } const kCases[] = {
      {"left, width fits", HTLEFT, {400, 300, 0, 0}, 0xF001},
      {"right, width fits", HTRIGHT, {400, 300, 1000, 700}, 0xF002},
      {"top, height fits", HTTOP, {400, 300, 0, 0}, 0xF003},
      {"bottom right", HTBOTTOMRIGHT, {400, 300, 0, 0}, 0xF008},
      {"left, width above the maximum", HTLEFT, {400, 300, 700, 0}, 0},
      {"bottom, height below the minimum", HTBOTTOM, {400, 700, 0, 0}, 0},
      {"corner, one side fits", HTTOPLEFT, {900, 300, 0, 0}, 0xF004},
      {"corner, neither fits", HTBOTTOMLEFT, {900, 700, 0, 0}, 0},
      {"caption", HTCAPTION, {400, 300, 0, 0}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.command, SystemResizeCommand(c.code, 800, 600, c.limits));
  }
}

}  // namespace
}  // namespace Corvane

namespace Corvane {
namespace {

// Where no window manager resizes the window, it follows the mouse: the
// dragged sides move, the opposite ones stay, within the limits.
TEST(WindowGeometry, ManualResizeMovesTheDraggedSidesWithinTheLimits) {
  // The right edge lies at 900 and the bottom at 700, and both must hold while the left or top
  // side is dragged. The size is therefore limited first and the position derived from it:
  // dragging the top down by 500 leaves 100, the minimum makes it 400, and y becomes 700 - 400 =
  // 300. The one-pixel floor gives 899, 699 in the same way.
  const MonitorRect start{100, 100, 800, 600};
  struct Case {
    const char* name;
    // Movement across the dragged side is ignored: dragging the left side with dy = 99 changes
    // only x and width.
    int code, dx, dy;
    SizeLimits limits;
    MonitorRect expected;
  } const kCases[] = {
      {"bottom right grows", HTBOTTOMRIGHT, 100, 50, {}, {100, 100, 900, 650}},
      {"left grows to the left", HTLEFT, -40, 99, {}, {60, 100, 840, 600}},
      {"top shrinks to its minimum", HTTOP, 0, 500, {0, 400, 0, 0}, {100, 300, 800, 400}},
      {"right stops at the maximum", HTRIGHT, 500, 0, {0, 0, 1000, 0}, {100, 100, 1000, 600}},
      {"never below one pixel", HTTOPLEFT, 5000, 5000, {}, {899, 699, 1, 1}},
      {"caption resizes nothing", HTCAPTION, 50, 50, {}, {100, 100, 800, 600}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const MonitorRect rect =
        ComputeManualResize(start, ResizeEdgesOfCode(c.code), c.dx, c.dy, c.limits);
    EXPECT_EQ(c.expected.x, rect.x);
    EXPECT_EQ(c.expected.y, rect.y);
    EXPECT_EQ(c.expected.width, rect.width);
    EXPECT_EQ(c.expected.height, rect.height);
  }
}

}  // namespace
}  // namespace Corvane
