#ifndef PLATFORM_CEF_BROWSER_SETTINGS_H_
#define PLATFORM_CEF_BROWSER_SETTINGS_H_

#include <cstdint>
#include <string>

namespace platform {
namespace cef {

// The process-wide settings of the embedded browser, filled before it starts.
struct BrowserSettings {
  bool multi_threaded_message_loop = false;
  bool windowless_rendering_enabled = false;
  std::string cache_path;
  std::string log_file;
  uint32_t background_color = 0;  // ARGB
  bool persist_session_cookies = false;
  int remote_debugging_port = 0;  // 0: none
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_BROWSER_SETTINGS_H_
