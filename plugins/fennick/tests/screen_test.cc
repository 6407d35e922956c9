// The screen size and scale over XCB on an Xvfb display.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/fennick/sys_probes.h"
#include "testing/support/temp_folder.h"
#include "testing/support/xvfb_test_window.h"

namespace fennick {
namespace {

TEST(Screen, SizeAndScaleOfTheDisplay) {
  zarn_testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  zarn_testing::ScopedEnvironment environment;
  environment.Set("DISPLAY", xvfb.display());
  xcb_connection_t* connection = xcb_connect(xvfb.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const int width = screen->width_in_pixels;
  const int height = screen->height_in_pixels;
  EXPECT_EQ(ISysWin::GetResolution(), std::to_string(width) + "x" + std::to_string(height));
  EXPECT_EQ(ISysWin::GetDpiScale(), 100);  // no Xft.dpi: 96
  struct Case {
    const char* resources;
    int scale;
  };
  for (const Case& c : {Case{"Xft.antialias:\t1\nXft.dpi:\t144\n", 150}, Case{"Xft.dpi:\t108\n", 0},
                        Case{"Xft.dpi:\t192\n", 200}}) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(std::strlen(c.resources)),
                        c.resources);
    // A round trip: the server has the property before the probe reads it.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    EXPECT_EQ(ISysWin::GetDpiScale(), c.scale) << c.resources;
  }
  xcb_disconnect(connection);
}

}  // namespace
}  // namespace fennick
