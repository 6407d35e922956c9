#ifndef SRC_BROWSER_ROOT_WINDOW_MANAGER_H_
#define SRC_BROWSER_ROOT_WINDOW_MANAGER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/browser/root_window.h"
#include "zarn/extension/extension_callbacks.h"

namespace platform {
namespace cef {
class CommandLine;
}
}  // namespace platform

namespace Corvane {

class MainMessageLoop;
class TempWindowWin;

// Keeps the top-level windows of the browser process: numbers them 1, 2, 3 ...
// in registration order (never reused), finds them, routes messages between
// their pages and ends the loop when the last one has closed. Runs on the UI
// thread; OnRootWindowCreated and CloseAllWindows move themselves there.
class RootWindowManager : public RootWindow::Delegate {
 public:
  // What happens, in this order, when the last window has closed.
  struct QuitSteps {
    std::function<void()> close_single_instance;   // only when one exists
    std::function<void()> destroy_all_dynamic_lib;  // in-process plug-ins
    std::function<void()> clear_event_sinks;
    std::function<void()> flush_cookies;
  };

  RootWindowManager(bool terminate_when_all_windows_closed, MainMessageLoop* loop,
                    QuitSteps quit_steps);
  ~RootWindowManager() override;

  // The hidden first parent of popup browsers, destroyed with the manager.
  void set_temp_window(std::unique_ptr<TempWindowWin> temp_window);

  using WindowFactory = std::function<std::shared_ptr<RootWindow>(const RootWindowConfig&)>;
  void set_window_factory(WindowFactory factory) { window_factory_ = std::move(factory); }
  // Creates a window through the factory and registers it; its id, 0 when
  // there is no factory or it made none. UI thread.
  int CreateRootWindow(const RootWindowConfig& config);

  void OnRootWindowCreated(std::shared_ptr<RootWindow> root_window);
  std::shared_ptr<RootWindow> GetWindowForBrowser(int browser_id) const;
  // Any thread: the oldest registered window titled |title|. The link may be
  // locked only on the UI thread, where the windows live and die.
  std::weak_ptr<RootWindow> FindOldestWindowWithTitle(const std::string& title) const;
  int GetWindowIdForBrowser(int browser_id) const;
  std::shared_ptr<RootWindow> GetWindowByWindowId(const std::string& window_name) const;
  bool ActiveWindow(int window_id);
  bool CloseWindow(int window_id);
  // The top-level window of |window_id|; null (and logged) when none has it.
  QWidget* GetWindowHandleFromWindowId(int window_id);
  // Makes |child| move with the window of |parent_window_id|; false (and
  // logged) when there is no such window.
  bool AddChildWindowInfoToParentWindow(int parent_window_id, QWidget* child,
                                        const ChildWindowInfo& info);
  // |receiver| gets every message later sent to the window of |browser_id|.
  void RegisterWindowFunction(int browser_id,
                              std::shared_ptr<zarn::extension::IExtensionMethodCallback> receiver);
  // Window id -1 sends to every window with a receiver.
  bool SendWindowMessage(int window_id, const std::string& text);
  void CloseAllWindows(bool force);

  // Makes the profiles of windows: |own| for a browser of its own over
  // |cache_path| (empty: in memory), else the one shared profile.
  using ProfileSource = std::function<std::shared_ptr<QWebEngineProfile>(
      bool own, const std::string& cache_path)>;
  // Reads "request-context-per-browser", "request-context-shared-cache" and
  // "cache-path" from |command_line|.
  void set_request_contexts(const platform::cef::CommandLine& command_line,
                            ProfileSource source);
  // Per-browser contexts: a new profile each time, over the "cache-path"
  // value (shared cache) or that value followed by the time in seconds since
  // 1970, or in memory without the switch. Otherwise the one shared profile,
  // made on first use and kept.
  std::shared_ptr<QWebEngineProfile> GetRequestContext(RootWindow* root_window) override;

  void OnExit(RootWindow* root_window) override;
  void OnRootWindowDestroyed(RootWindow* root_window) override;

  bool quitting() const { return quitting_; }
  int last_window_id() const { return last_window_id_; }

 private:
  const bool terminate_when_all_windows_closed_;
  bool request_context_per_browser_ = false;
  bool request_context_shared_cache_ = false;
  std::string cache_path_switch_;
  ProfileSource profile_source_;
  std::shared_ptr<QWebEngineProfile> shared_request_context_;
  MainMessageLoop* loop_;
  QuitSteps quit_steps_;
  WindowFactory window_factory_;
  std::unique_ptr<TempWindowWin> temp_window_;
  std::map<int, std::shared_ptr<RootWindow>> root_windows_;
  std::map<int, std::shared_ptr<zarn::extension::IExtensionMethodCallback>> message_receivers_;
  // The windows' titles for other threads, in registration order.
  mutable std::mutex titles_lock_;
  std::map<int, std::pair<std::string, std::weak_ptr<RootWindow>>> titles_;
  int last_window_id_ = 0;
  bool quitting_ = false;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_ROOT_WINDOW_MANAGER_H_
