#ifndef SRC_BROWSER_ROOT_WINDOW_H_
#define SRC_BROWSER_ROOT_WINDOW_H_

#include <memory>
#include <string>

namespace Corvane {

class CallMethodImpl;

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


// A top-level window of the browser process with its main browser.
class RootWindow {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnExit(RootWindow* root_window) = 0;
    virtual void OnRootWindowDestroyed(RootWindow* root_window) = 0;
  };

  virtual ~RootWindow() = default;
  // The main browser's identifier; 0 while it has none.
  virtual int GetBrowserId() const = 0;
  virtual std::string GetWindowName() const = 0;
  virtual void BringToTop() = 0;
  virtual void Close(bool force) = 0;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_ROOT_WINDOW_H_
