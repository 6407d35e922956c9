#ifndef SRC_BROWSER_KELN_CLIENT_APP_BROWSER_H_
#define SRC_BROWSER_KELN_CLIENT_APP_BROWSER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "src/browser/client_app.h"

namespace platform {
namespace base {
class Clock;
}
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

  // What the UI response watch runs on; each null member takes the
  // product's: the system clock, delayed tasks of the UI thread, and
  // ReportManager::ReportUIResponseDelayed.
  struct UIResponseHooks {
    platform::base::Clock* clock = nullptr;
    std::function<void(std::function<void()> task, int64_t delay_ms)> post_delayed;
    std::function<void(const std::string& pretime, const std::string& curtime)> report;
  };
  void set_ui_response_hooks(UIResponseHooks hooks) { hooks_ = std::move(hooks); }

  // The browser's context is up: starts the UI response watch, a task that
  // re-posts itself every 2000 ms for as long as this object and the UI
  // thread live, and reports each run that came late.
  void OnContextInitialized();
  int ui_response_interval() const { return ui_response_interval_; }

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
  struct UIResponseWatch;
  static void UIResponseReport(std::weak_ptr<UIResponseWatch> watch, int64_t posted_ms);

  ClientContext* context_;
  std::function<float()> scale_factor_;
  UIResponseHooks hooks_;
  int ui_response_interval_ = 0;
  // Shared with the posted tasks, which stop once it has gone.
  std::shared_ptr<UIResponseWatch> watch_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_KELN_CLIENT_APP_BROWSER_H_
