// Capture of a top-level X11 window into a JPEG file.
#ifndef PLUGINS_AMBREL_SCREENSHOT_XCB_H_
#define PLUGINS_AMBREL_SCREENSHOT_XCB_H_

#include <string>

namespace ambrel {

// Finds the window titled |window_name| (_NET_WM_NAME, else WM_NAME) among the
// root's children and, under a reparenting window manager, their children;
// copies the rectangle (x, y, width, height) of it, clipped to the window
// (width and height 0 mean the whole window), and writes it as a JPEG of
// quality 100. 0 on success, -1 without a display, a window or a picture,
// -2 when the file cannot be written.
int CaptureWindowToJpeg(const std::string& window_name,
                        int x,
                        int y,
                        int width,
                        int height,
                        const std::string& path);

}  // namespace ambrel

#endif  // PLUGINS_AMBREL_SCREENSHOT_XCB_H_
