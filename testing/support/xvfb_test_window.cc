#include "testing/support/xvfb_test_window.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/base/jpeg_codec.h"
#include "platform/base/whole_file.h"
#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"

namespace zarn_testing {
namespace {

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::string LockFile(int number) {
  return "/tmp/.X" + std::to_string(number) + "-lock";
}

// The process a display's lock file names, 0 when there is none, -1 when the
// file exists but cannot be read.
pid_t LockOwner(int number) {
  const std::string path = LockFile(number);
  if (!Exists(path))
    return 0;
  std::string text;
  if (!platform::base::ReadWholeFile(path, &text))
    return -1;
  return static_cast<pid_t>(std::atol(text.c_str()));
}

// A display is taken while its lock file names a live process. Locks and
// sockets left by servers that were killed do not count: Xvfb replaces them,
// and skipping them would use up the range of displays on a busy machine.
bool DisplayTaken(int number) {
  const pid_t owner = LockOwner(number);
  if (owner < 0)
    return true;
  return owner > 0 && (kill(owner, 0) == 0 || errno == EPERM);
}

// Our server holds the display's lock and accepts connections.
bool Serves(pid_t pid, int number) {
  if (LockOwner(number) != pid)
    return false;
  xcb_connection_t* connection = xcb_connect((":" + std::to_string(number)).c_str(), nullptr);
  const bool connected = !xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  return connected;
}

// Servers still running when the process exits. A server is started with a
// death signal tied to the thread that spawns it, and that thread is a
// function-local static of the spawning library: a static Xvfb (made before
// its first start) is destroyed after it, so the server would be killed
// outright and leave its lock file and socket behind. Stopping the live
// servers from an exit hook registered after the first start runs before
// that thread goes.
std::mutex live_servers_lock;
std::set<Xvfb*>& LiveServers() {
  static std::set<Xvfb*>* const servers = new std::set<Xvfb*>;
  return *servers;
}

void StopLiveServers() {
  std::set<Xvfb*> servers;
  {
    std::lock_guard<std::mutex> lock(live_servers_lock);
    servers.swap(LiveServers());
  }
  for (Xvfb* server : servers)
    server->Stop();
}

void Track(Xvfb* server) {
  static const bool hooked = (std::atexit(StopLiveServers), true);
  (void)hooked;
  std::lock_guard<std::mutex> lock(live_servers_lock);
  LiveServers().insert(server);
}

void Untrack(Xvfb* server) {
  std::lock_guard<std::mutex> lock(live_servers_lock);
  LiveServers().erase(server);
}

// Long enough for a loaded machine; Xvfb ends within milliseconds.
constexpr int kStopGraceMs = 5000;

}  // namespace

Xvfb::~Xvfb() {
  Stop();
}

bool Xvfb::Start(int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  for (int number = 90 + getpid() % 50; number < 490; ++number) {
    if (DisplayTaken(number))
      continue;
    platform::os::SpawnOptions options;
    // -noreset: the server would otherwise reset when the readiness probe
    // below disconnects, and refuse the test's own connection meanwhile.
    options.argv = {"Xvfb", ":" + std::to_string(number), "-screen", "0", screen,
                    "-nolisten", "tcp", "-noreset"};
    options.die_with_parent = true;
    if (platform::os::SpawnProcess(options, &pid_) != 0)
      return false;
    Track(this);
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
      if (!platform::os::IsProcessAlive(pid_))
        break;
      ready = Serves(pid_, number);
      if (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (ready) {
      display_ = ":" + std::to_string(number);
      return true;
    }
    // Another server won the display, or this one failed: try the next.
    Stop();
  }
  return false;
}

void Xvfb::Stop() {
  Untrack(this);
  if (pid_ > 0) {
    // SIGTERM first: the server then removes its lock file and socket, which
    // a killed one leaves in /tmp for every later run to step over.
    platform::os::KillProcess(pid_, kStopGraceMs);
    platform::os::WaitForProcessExit(pid_, 5000, nullptr);
  }
  pid_ = 0;
}

TestWindow::~TestWindow() {
  if (connection_)
    xcb_disconnect(connection_);
}

bool TestWindow::Open(const std::string& display, const std::string& title, bool framed) {
  connection_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection_))
    return false;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  xcb_window_t parent = screen->root;
  if (framed) {
    parent = xcb_generate_id(connection_);
    uint32_t frame_colour[] = {0x808080};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, parent, screen->root, 300, 200,
                      kWindowWidth + 10, kWindowHeight + 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, frame_colour);
    xcb_map_window(connection_, parent);
  }
  window_ = xcb_generate_id(connection_);
  uint32_t values[] = {kLeftColour};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, parent, framed ? 5 : 50,
                    framed ? 25 : 40, kWindowWidth, kWindowHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                    values);
  xcb_intern_atom_reply_t* utf8 = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, 11, "UTF8_STRING"), nullptr);
  xcb_intern_atom_reply_t* net_name = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, 12, "_NET_WM_NAME"), nullptr);
  if (!utf8 || !net_name) {
    free(utf8);
    free(net_name);
    return false;
  }
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, net_name->atom, utf8->atom, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  free(utf8);
  free(net_name);
  xcb_map_window(connection_, window_);
  xcb_gcontext_t gc = xcb_generate_id(connection_);
  uint32_t foreground[] = {kRightColour};
  xcb_create_gc(connection_, gc, window_, XCB_GC_FOREGROUND, foreground);
  xcb_rectangle_t right = {kWindowWidth / 2, 0, kWindowWidth / 2, kWindowHeight};
  // The background is painted on map; the fill goes after it.
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  xcb_poly_fill_rectangle(connection_, window_, gc, 1, &right);
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return true;
}

void KeepGlDriverLoaded() {
#if defined(ZARN_MESA_SOFTWARE_DRIVER)
  // Never closed: the handle pins the driver, and RTLD_NODELETE keeps it
  // even when GLX closes its own handle.
  static void* const driver =
      dlopen(ZARN_MESA_SOFTWARE_DRIVER, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  (void)driver;
#endif
}

uint32_t RgbPicture::At(int x, int y) const {
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

bool DecodeJpegFile(const std::string& path, RgbPicture* picture) {
  std::string bytes;
  if (!platform::base::ReadWholeFile(path, &bytes))
    return false;
  std::vector<uint8_t> rgb;
  if (platform::base::DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                 &rgb, &picture->width, &picture->height) !=
      platform::base::kJpegOk) {
    return false;
  }
  picture->rgb = std::move(rgb);
  return true;
}

::testing::AssertionResult NearColour(uint32_t actual, uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    int a = static_cast<int>((actual >> shift) & 0xff);
    int e = static_cast<int>((expected >> shift) & 0xff);
    if (std::abs(a - e) > 12)
      return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zarn_testing
