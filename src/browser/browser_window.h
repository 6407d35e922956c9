#ifndef SRC_BROWSER_BROWSER_WINDOW_H_
#define SRC_BROWSER_BROWSER_WINDOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/browser.h"
#include "platform/cef/page_context.h"
#include "src/browser/client_handler.h"
#include "src/browser/extension_call_dispatcher.h"

class QWebEnginePage;

namespace Corvane {
class RootWindow;
class RootWindowWin;
}  // namespace Corvane
class QWebEngineProfile;
class QWidget;

namespace platform {
namespace cef {
class BrowserView;
}
}  // namespace platform

namespace Corvane {

// Whether a page at |url| gets EM and may use the bridge: main frames of
// zarn://classroom pages, and the admitted local pages (file URLs of exactly
// those files, with any query).
bool IsBridgeUrl(const std::string& url);
// The shipped loading, starting and error pages, by canonical path (a path
// that does not exist is left out). UI thread, before their browsers exist.
void AdmitLocalBridgePages(const std::vector<std::string>& paths);

// Where a popup's view is first put and who serves it, as a browser window
// answers for a popup that is opened before its root window exists.
struct PopupBrowserInfo {
  // The temporary window the view waits in, at a zero rectangle.
  QWidget* parent = nullptr;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  ClientHandler* client = nullptr;
  // The page the popup is loaded into.
  QWebEnginePage* page = nullptr;
};

// One browser: its page view, the page side of its bridge and its handler.
// Messages between the two sides are posted to the UI thread, never handled
// re-entrantly. UI thread only, except the handle's sending. It is its
// handler's delegate and passes the page's window calls on to its own
// delegate, the root window, once the browser exists; before that a call is
// dropped, and a reply object it carried never answers.
class BrowserWindow : public platform::cef::PageContext, public ClientHandler::Delegate {
 public:
  using Delegate = ClientHandler::Delegate;

  struct Events {
    // The browser exists (at once for CreateBrowser, posted for a popup).
    std::function<void()> created;
    std::function<void(bool ok)> load_end;
  };

  // The handler exists from here on; the view comes with CreateBrowser or
  // GetPopupBrowserInfo.
  BrowserWindow(const std::string& start_url, Delegate* delegate,
                ClientHandler::Services services, Events events);
  ~BrowserWindow() override;

  // The view as a child of |parent|, loading the start URL in |profile|
  // (the request context), which must outlive this browser window.
  void CreateBrowser(QWidget* parent, QWebEngineProfile* profile);
  // Replaces the start URL (the error page); before CreateBrowser only.
  void SetStartUrl(const std::string& url);
  // For a popup: the view waits, hidden, in |temp_parent| until ShowPopup
  // moves it into its root window; |info| tells where it is and which page
  // and handler serve it. Once only.
  void GetPopupBrowserInfo(QWidget* temp_parent, PopupBrowserInfo* info,
                           QWebEngineProfile* profile);
  // Moves the view into |parent| at the given place and shows it.
  void ShowPopup(QWidget* parent, int x, int y, int width, int height);
  void Show();
  // Size 0 x 0 in place: the page lives on, unseen.
  void Hide();
  void SetBounds(int x, int y, int width, int height);
  void SetFocus(bool focus);
  // The page zoom level (each step a factor of 1.2).
  void SetZoomLevel(double level);
  // The view; null before the browser exists. Every operation above except
  // the two that create the view does nothing until then.
  QWidget* GetWindowHandle();

  QWidget* widget() { return GetWindowHandle(); }
  // The browser is asked to close: later close requests find it closing.
  void OnBrowserClosing();
  bool is_closing() const { return is_closing_; }

  // ClientHandler::Delegate, passed on to the root window.
  void SetWindowMode(int show_mode) override;
  void SetWindowSize(int x, int y, int width, int height, int mode) override;
  void SetWindowSizeLimit(int min_width, int min_height, int max_width, int max_height) override;
  void ControlWindowClose(std::shared_ptr<CallMethodImpl> reply, bool js_control) override;
  void SetUpgradeCheckCallback(std::shared_ptr<CallMethodImpl> reply) override;
  void SetWindowTop(bool is_top, bool is_disable_min) override;
  void GetWindowInformation(std::shared_ptr<CallMethodImpl> reply) override;
  int browser_id() const;
  std::shared_ptr<platform::cef::Browser> browser();
  ClientHandler* handler() { return handler_.get(); }

  // PageContext
  void CallPageFunction(int64_t context_id, int function_id, const Json::Value& arguments) override;
  void SendToBrowser(const platform::cef::ProcessMessage& message) override;
  void InstallInjectedScript(const std::string& script, const std::string& frame_name) override;
  void CrashRenderProcess() override;

 private:
  class Handle;

  // window.open: a new popup root window (given back in |window| when
  // asked), and the page the opened page goes into.
  QWebEnginePage* OpenPopup(std::shared_ptr<RootWindowWin>* window);
  // The context menu's developer-tools commands.
  void OnContextMenuCommand(int command);
  void OnPageCall(int64_t context_id, const std::string& name, const Json::Value& arguments);
  bool OnRequestShimCall(const std::string& name, const Json::Value& arguments);
  void DeliverToPage(const platform::cef::ProcessMessage& message);
  void DeliverToBrowser(const platform::cef::ProcessMessage& message);
  void CreateView(QWidget* parent, QWebEngineProfile* profile);
  // A main-frame load failed: the built-in error page, a reload or nothing,
  // from what Chromium's error page names.
  void OnMainFrameLoadFailed();
  void ShowErrorPage(const std::string& url, int code, const std::string& text);
  void OnBrowserCreated();
  // The root window to pass a page's window call to; null drops the call.
  Delegate* Forward();

  Delegate* delegate_;
  // What popups opened from this page get too.
  ClientHandler::Services services_;
  // The root window the developer tools of this page show in, while open.
  std::weak_ptr<RootWindow> devtools_window_;
  std::string start_url_;
  uint32_t background_color_ = 0xFFFFFFFFu;
  bool browser_created_ = false;
  bool is_closing_ = false;
  std::string environment_;
  std::shared_ptr<Handle> handle_;
  std::unique_ptr<ClientHandler> handler_;
  std::unique_ptr<ExtensionCallDispatcher> dispatcher_;
  std::unique_ptr<platform::cef::BrowserView> view_;
  Events events_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_BROWSER_WINDOW_H_
