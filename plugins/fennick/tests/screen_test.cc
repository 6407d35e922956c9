// The screen size and scale over XCB on an Xvfb display.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/tool_runner.h"
#include "plugins/fennick/sys_probes.h"
#include "testing/support/temp_folder.h"
#include "testing/support/xvfb_test_window.h"

namespace fennick {
namespace {

// The expected size comes from the server's own setup data, so the probe is checked against a
// separate reading of the same display.
TEST(Screen, SizeAndScaleOfTheDisplay) {
  zarn_testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  zarn_testing::ScopedEnvironment environment;
  environment.Set("DISPLAY", xvfb.display());
  xcb_connection_t* connection = xcb_connect(xvfb.display().c_str(), nullptr);
  // xcb_connect returns a connection object even when it fails, so the error state has to be asked
  // for; a null check would miss it.
  ASSERT_FALSE(xcb_connection_has_error(connection));
  // The screen points into the setup data owned by the connection: it is not freed here and must
  // not be used after xcb_disconnect.
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const int width = screen->width_in_pixels;
  const int height = screen->height_in_pixels;
  EXPECT_EQ(ISysWin::GetResolution(), std::to_string(width) + "x" + std::to_string(height));
  EXPECT_EQ(ISysWin::GetDpiScale(), 100);  // no Xft.dpi: 96
  struct Case {
    const char* resources;
    int scale;
  };
  // The scale is a percentage of 96 dpi: 144 / 96 gives 150 and 192 / 96 gives 200. 108 would be
  // 112.5, for which 0 is expected. The first case puts another resource ahead of Xft.dpi, so the
  // probe has to search the text.
  for (const Case& c : {Case{"Xft.antialias:\t1\nXft.dpi:\t144\n", 150}, Case{"Xft.dpi:\t108\n", 0},
                        Case{"Xft.dpi:\t192\n", 200}}) {
    // Replacing the property leaves one case's text at a time. The length counts bytes without a
    // terminating zero.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(std::strlen(c.resources)),
                        c.resources);
    // A round trip: the server has the property before the probe reads it.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    EXPECT_EQ(ISysWin::GetDpiScale(), c.scale) << c.resources;
  }
  xcb_disconnect(connection);
}

// Interns the name, creating the atom if the server does not have it yet, as the 0 for "only if
// exists" asks. The reply is malloc memory owned by the caller; a failed request gives a null
// reply and XCB_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  free(reply);
  return atom;
}

// The server handles the requests of one connection in order, so the reply to this harmless query
// proves that all earlier requests took effect. Without it the probe could read the old state.
void RoundTrip(xcb_connection_t* connection) {
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// With two monitors, the size is the one of the monitor that holds the
// active window; without an active window it stays the screen's.
TEST(Screen, TheMonitorHoldingTheActiveWindow) {
  zarn_testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  zarn_testing::ScopedEnvironment environment;
  environment.Set("DISPLAY", xvfb.display());
  xcb_connection_t* connection = xcb_connect(xvfb.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const std::string whole = std::to_string(screen->width_in_pixels) + "x" +
                            std::to_string(screen->height_in_pixels);
  // Left half and the upper part of the right half.
  const int half = screen->width_in_pixels / 2;
  // The form is width/mm x height/mm + x + y. On a 1280x1024 screen the two are
  // 640/100x1024/100+0+0 and 640/100x240/100+640+0.
  const std::string left = std::to_string(half) + "/100x" +
                           std::to_string(screen->height_in_pixels) + "/100+0+0";
  const std::string right = std::to_string(half) + "/100x240/100+" + std::to_string(half) + "+0";
  for (const auto& monitor : {std::make_pair("LEFT", left), std::make_pair("RIGHT", right)}) {
    ASSERT_EQ(platform::os::RunTool({"/usr/bin/xrandr", "--display", xvfb.display(),
                                     "--setmonitor", monitor.first, monitor.second, "none"},
                                    10000),
              0);
  }
  EXPECT_EQ(ISysWin::GetResolution(), whole);

  const xcb_window_t window = xcb_generate_id(connection);
  // The window covers x from half + 40 to half + 140 and y from 40 to 120, inside the right
  // monitor's 240 rows. It is never mapped; its geometry is enough.
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root,
                    static_cast<int16_t>(half + 40), 40, 100, 80, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const xcb_atom_t active = Atom(connection, "_NET_ACTIVE_WINDOW");
  // A window manager normally keeps this root property; the test starts none, so it writes the one
  // 32-bit window id itself.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, active, XCB_ATOM_WINDOW,
                      32, 1, &window);
  RoundTrip(connection);
  EXPECT_EQ(ISysWin::GetResolution(), std::to_string(half) + "x240");

  // Moved onto the left monitor.
  const uint32_t position[] = {10, 10};
  // The values follow the order of the mask bits, x before y. The active-window property stays as
  // it was, so only a fresh look at the window's position gives the left monitor.
  xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
  RoundTrip(connection);
  EXPECT_EQ(ISysWin::GetResolution(),
            std::to_string(half) + "x" + std::to_string(screen->height_in_pixels));
  xcb_disconnect(connection);
}

}  // namespace
}  // namespace fennick
