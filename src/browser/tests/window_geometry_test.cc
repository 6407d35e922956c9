#include "src/browser/window_geometry.h"

#include <cmath>

#include <gtest/gtest.h>

#include <climits>

namespace Corvane {
namespace {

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
  const MonitorRect monitor{100, 0, 1920, 1080};
  struct Case {
    const char* name;
    int x, y, w, h, mode;
    double scale;
    bool parent;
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
  EXPECT_DOUBLE_EQ(0.25, ZoomFactorOfLevel(-50));
  EXPECT_DOUBLE_EQ(5.0, ZoomFactorOfLevel(50));
}

}  // namespace
}  // namespace Corvane
