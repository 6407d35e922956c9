// Screenshot of a real X11 window: Xvfb on a free display, a test window with
// a known title and two coloured halves, and the JPEG decoded again.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"
#include "plugins/ambrel/tests/engine_fixture.h"

namespace ambrel_test {
namespace {

constexpr uint32_t kLeftColour = 0xd02010;   // red-ish, 0xRRGGBB
constexpr uint32_t kRightColour = 0x1040e0;  // blue-ish
constexpr int kWidth = 200;
constexpr int kHeight = 100;

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// An Xvfb server on the first display number that is free.
class Xvfb {
 public:
  bool Start() {
    for (int number = 90 + getpid() % 50; number < 190; ++number) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (Exists(socket) || Exists("/tmp/.X" + std::to_string(number) + "-lock"))
        continue;
      platform::os::SpawnOptions options;
      options.argv = {"Xvfb", ":" + std::to_string(number), "-screen", "0", "640x480x24",
                      "-nolisten", "tcp"};
      options.die_with_parent = true;
      if (platform::os::SpawnProcess(options, &pid_) != 0)
        return false;
      for (int i = 0; i < 200 && !Exists(socket); ++i) {
        if (!platform::os::IsProcessAlive(pid_))
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (Exists(socket) && platform::os::IsProcessAlive(pid_)) {
        display_ = ":" + std::to_string(number);
        return true;
      }
      Stop();
    }
    return false;
  }
  void Stop() {
    if (pid_ > 0) {
      platform::os::KillProcess(pid_);
      platform::os::WaitForProcessExit(pid_, 5000, nullptr);
    }
    pid_ = 0;
  }
  ~Xvfb() { Stop(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// A mapped top-level window: left half one colour, right half the other.
class TestWindow {
 public:
  // |framed|: inside an untitled frame window, as a reparenting window
  // manager puts it.
  bool Open(const std::string& display, const std::string& title, bool framed = false) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_))
      return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_window_t parent = screen->root;
    if (framed) {
      parent = xcb_generate_id(connection_);
      uint32_t frame_colour[] = {0x808080};
      xcb_create_window(connection_, XCB_COPY_FROM_PARENT, parent, screen->root, 300, 200,
                        kWidth + 10, kHeight + 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, XCB_CW_BACK_PIXEL, frame_colour);
      xcb_map_window(connection_, parent);
    }
    window_ = xcb_generate_id(connection_);
    uint32_t values[] = {kLeftColour};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, parent, framed ? 5 : 50,
                      framed ? 25 : 40, kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_intern_atom_reply_t* utf8 = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, 11, "UTF8_STRING"), nullptr);
    xcb_intern_atom_reply_t* net_name = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, 12, "_NET_WM_NAME"), nullptr);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, net_name->atom, utf8->atom,
                        8, static_cast<uint32_t>(title.size()), title.data());
    free(utf8);
    free(net_name);
    xcb_map_window(connection_, window_);
    xcb_gcontext_t gc = xcb_generate_id(connection_);
    uint32_t foreground[] = {kRightColour};
    xcb_create_gc(connection_, gc, window_, XCB_GC_FOREGROUND, foreground);
    xcb_rectangle_t right = {kWidth / 2, 0, kWidth / 2, kHeight};
    // The background is painted on map; the fill goes after it.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    xcb_poly_fill_rectangle(connection_, window_, gc, 1, &right);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return true;
  }
  ~TestWindow() {
    if (connection_)
      xcb_disconnect(connection_);
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
};

bool DecodeJpeg(const std::string& path, Picture* picture) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    return false;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture->width = static_cast<int>(info.output_width);
  picture->height = static_cast<int>(info.output_height);
  picture->rgb.resize(static_cast<size_t>(picture->width) * picture->height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &picture->rgb[static_cast<size_t>(info.output_scanline) * picture->width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return true;
}

::testing::AssertionResult Near(uint32_t actual, uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    int a = static_cast<int>((actual >> shift) & 0xff);
    int e = static_cast<int>((expected >> shift) & 0xff);
    if (std::abs(a - e) > 12)
      return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(EngineTest, ScreenshotOfAnXvfbWindowMatchesItsColours) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  TestWindow window;
  ASSERT_TRUE(window.Open(xvfb.display(), "Zarn Test"));
  StartEngine();

  struct Case {
    const char* name;
    std::string params;
    int width;
    int height;
    bool right_half_visible;
  } const kCases[] = {
      {"default rectangle", "{\"live_id\": \"l1\", \"filename\": \"a.jpg\"}", kWidth, kHeight,
       true},
      {"given rectangle", "{\"live_id\": \"l1\", \"filename\": \"b.jpg\", \"x\": 10, \"y\": 20, "
                          "\"width\": 60, \"height\": 30}",
       60, 30, false},
      {"clipped to the window", "{\"live_id\": \"l1\", \"filename\": \"c.jpg\", \"x\": 150, "
                                "\"y\": 50, \"width\": 500, \"height\": 500}",
       50, 50, true},
  };
  for (const Case& c : kCases) {
    testing::RecordedAnswer answer = CallOnce("Screenshot", c.params);
    ASSERT_TRUE(answer.success) << c.name << " " << answer.text;
    std::string file = DataPath("localpages/tn1/snapshot/l1/") + Parse(c.params)["filename"].asString();
    Picture picture;
    ASSERT_TRUE(DecodeJpeg(file, &picture)) << c.name;
    EXPECT_EQ(picture.width, c.width) << c.name;
    EXPECT_EQ(picture.height, c.height) << c.name;
    if (c.right_half_visible && c.width == kWidth) {
      EXPECT_TRUE(Near(picture.At(kWidth / 4, kHeight / 2), kLeftColour)) << c.name;
      EXPECT_TRUE(Near(picture.At(3 * kWidth / 4, kHeight / 2), kRightColour)) << c.name;
    } else if (c.right_half_visible) {
      EXPECT_TRUE(Near(picture.At(c.width / 2, c.height / 2), kRightColour)) << c.name;
    } else {
      EXPECT_TRUE(Near(picture.At(c.width / 2, c.height / 2), kLeftColour)) << c.name;
    }
  }

  TestWindow framed;
  ASSERT_TRUE(framed.Open(xvfb.display(), "Framed Test", true));
  testing::RecordedAnswer inside_frame = CallOnce(
      "Screenshot", "{\"window_name\": \"Framed Test\", \"live_id\": \"l1\", \"filename\": \"f.jpg\"}");
  ASSERT_TRUE(inside_frame.success) << inside_frame.text;
  Picture framed_picture;
  ASSERT_TRUE(DecodeJpeg(DataPath("localpages/tn1/snapshot/l1/f.jpg"), &framed_picture));
  EXPECT_EQ(framed_picture.width, kWidth);
  EXPECT_TRUE(Near(framed_picture.At(kWidth / 4, kHeight / 2), kLeftColour));
  EXPECT_TRUE(Near(framed_picture.At(3 * kWidth / 4, kHeight / 2), kRightColour));

  testing::RecordedAnswer unknown =
      CallOnce("Screenshot", "{\"window_name\": \"No Such Window\", \"filename\": \"d.jpg\"}");
  EXPECT_EQ(unknown.code, 8);
  EXPECT_EQ(Parse(unknown.text)["ret"].asString(), "{}");

  // A snapshot folder that cannot be made: one plain-text failure, nothing captured.
  file_system_.fail_create = "snapshot/l2";
  testing::RecordedAnswer no_folder = CallOnce("Screenshot", "{\"live_id\": \"l2\"}");
  EXPECT_EQ(no_folder.code, 8);
  EXPECT_EQ(no_folder.text, "[Error] create jpg_file directory failed!");
}

TEST_F(EngineTest, ScreenshotWithoutADisplayAnswersEight) {
  setenv("DISPLAY", ":9999", 1);
  StartEngine();
  testing::RecordedAnswer answer = CallOnce("Screenshot", "{}");
  EXPECT_EQ(answer.code, 8);
  EXPECT_EQ(Parse(answer.text)["ret"].asString(), "{}");
}

}  // namespace
}  // namespace ambrel_test
