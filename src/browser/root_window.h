#ifndef SRC_BROWSER_ROOT_WINDOW_H_
#define SRC_BROWSER_ROOT_WINDOW_H_

#include <memory>
#include <string>

class QWebEngineProfile;
class QWidget;

namespace Corvane {

class CallMethodImpl;
struct UpgradeNotice;

// Where a new root window goes and what it loads.
struct RootWindowConfig {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string url;
  // Answered {"window_id": id} once the new window's page is ready; null when
  // the caller answers itself.
  std::shared_ptr<CallMethodImpl> reply;
  std::string extra_params;
};


// Where an attached child window sits, relative to its parent's origin.
struct ChildWindowInfo {
  int reserved = 0;
  int x_offset = 0;
  int y_offset = 0;
};

// A top-level window of the browser process with its main browser.
class RootWindow {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The profile (request context) the window's browsers load in.
    virtual std::shared_ptr<QWebEngineProfile> GetRequestContext(RootWindow* root_window) = 0;
    virtual void OnExit(RootWindow* root_window) = 0;
    virtual void OnRootWindowDestroyed(RootWindow* root_window) = 0;
  };

  virtual ~RootWindow() = default;
  // 0 normal, 1 minimised, 2 maximised, 3 full screen; others act as 0.
  virtual void Show(int /*mode*/) {}
  virtual void Hide() {}
  // Moves and sizes the window without changing its stacking.
  virtual void SetBounds(int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}
  virtual void Close(bool force) = 0;
  virtual void BringToTop() = 0;
  // The main browser's identifier; 0 while it has none.
  virtual int GetBrowserId() const = 0;
  // The top-level window; null before it exists.
  virtual QWidget* GetWindowHandle() const { return nullptr; }
  // Records |child| (or updates its place) as a window that moves with this one.
  virtual void AttachChildWindow(QWidget* /*child*/, const ChildWindowInfo& /*info*/) {}
  virtual std::string GetWindowName() const = 0;
  // The title other programs find the window by; empty for one they never look for.
  virtual std::string GetWindowTitle() const { return std::string(); }
  // The updater's notice after a check. UI thread.
  virtual void OnUpgradeNotice(const UpgradeNotice& /*notice*/) {}
  // The configured size times the scale factor of the window's screen.
  // The page view of the window's browser, null without one.
  virtual QWidget* GetBrowserView() const { return nullptr; }
  virtual int GetScaledWidth() const { return 0; }
  virtual int GetScaledHeight() const { return 0; }
};

}  // namespace Corvane

#endif  // SRC_BROWSER_ROOT_WINDOW_H_
