// Test support for screen grabs of real X11 windows: an Xvfb server on a free
// display, a mapped window with a known title and two coloured halves, and a
// JPEG decoded back into RGB pixels.
#ifndef TESTING_SUPPORT_XVFB_TEST_WINDOW_H_
#define TESTING_SUPPORT_XVFB_TEST_WINDOW_H_

#include <gtest/gtest.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zarn_testing {

constexpr uint32_t kLeftColour = 0xd02010;   // red-ish, 0xRRGGBB
constexpr uint32_t kRightColour = 0x1040e0;  // blue-ish
constexpr int kWindowWidth = 200;
constexpr int kWindowHeight = 100;

// An Xvfb server on the first display number that is free. Start waits at
// most five seconds for each display it tries.
class Xvfb {
 public:
  ~Xvfb();
  bool Start() { return Start(640, 480); }
  // One screen of |width| x |height|.
  bool Start(int width, int height);
  void Stop();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// A mapped top-level window, kWindowWidth x kWindowHeight: left half
// kLeftColour, right half kRightColour.
class TestWindow {
 public:
  ~TestWindow();
  // |framed|: inside an untitled frame window, as a reparenting window
  // manager puts it.
  bool Open(const std::string& display, const std::string& title, bool framed = false);

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
};

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  // 0xRRGGBB at (x, y).
  uint32_t At(int x, int y) const;
};

bool DecodeJpegFile(const std::string& path, RgbPicture* picture);

// Keeps Mesa's software GL driver mapped for the life of the test process.
// The driver keeps a little memory that it allocates while it draws (two
// 56-byte blocks per load) in its own globals and never frees; GLX unloads
// it when the last display that used it closes, after which LeakSanitizer
// reports that memory as leaked from a module it cannot name any more. A
// plain program that only draws with GLFW and a shader shows the same
// report. Kept mapped, the driver's globals stay roots and hold it; nothing
// else is hidden. Under ThreadSanitizer it is needed too: the driver is
// named in a called_from_lib suppression, and the runtime ends a process in
// which such a library is unloaded. Call before the first GL context; a
// no-op without Mesa.
void KeepGlDriverLoaded();

// Each channel within the small error a JPEG of quality 100 leaves.
::testing::AssertionResult NearColour(uint32_t actual, uint32_t expected);

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_XVFB_TEST_WINDOW_H_
