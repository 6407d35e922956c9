#ifndef SRC_BROWSER_KELN_CLIENT_APP_BROWSER_H_
#define SRC_BROWSER_KELN_CLIENT_APP_BROWSER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "src/browser/client_app.h"

namespace platform {
namespace cef {
class CommandLine;
}
}  // namespace platform

namespace Corvane {

class ClientContext;

// The browser process's application: its command line before the browser
// starts, the UI thread's response watch and the start of each renderer.
class KelnClientAppBrowser : public ClientApp {
 public:
  // |scale_factor| gives the primary screen's scale factor.
  KelnClientAppBrowser(ClientContext* context, std::function<float()> scale_factor);

  // Appends the browser's switches for the browser process (empty type).
  void OnBeforeCommandLineProcessing(const std::string& process_type,
                                     platform::cef::CommandLine* command_line);

  // 2000 ms online, 10 ms elsewhere.
  static int GetUIResponseInterval(const std::string& environment);
  // Whether a task posted at |posted_ms| that ran at |now_ms| was late enough
  // to report: more than interval + 2000 ms, and less than 62000 ms (longer
  // gaps are a machine that slept).
  static bool IsUIResponseDelayed(int64_t posted_ms, int64_t now_ms, int interval_ms);

  // The start type a new renderer reports: "restart" once after a renderer
  // ended abnormally, else "start".
  std::string TakeRendererStartType();

 private:
  ClientContext* context_;
  std::function<float()> scale_factor_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_KELN_CLIENT_APP_BROWSER_H_
