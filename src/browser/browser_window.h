#ifndef SRC_BROWSER_BROWSER_WINDOW_H_
#define SRC_BROWSER_BROWSER_WINDOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cef/browser.h"
#include "platform/cef/page_context.h"
#include "src/browser/client_handler.h"
#include "src/browser/extension_call_dispatcher.h"

class QWebEngineProfile;
class QWidget;

namespace platform {
namespace cef {
class BrowserView;
}
}  // namespace platform

namespace Corvane {

// Whether a page at |url| gets EM and may use the bridge: main frames of
// zarn://classroom pages only.
bool IsBridgeUrl(const std::string& url);

// One browser: its page view, the page side of its bridge and its handler.
// Messages between the two sides are posted to the UI thread, never handled
// re-entrantly. UI thread only, except the handle's sending.
class BrowserWindow : public platform::cef::PageContext {
 public:
  struct Events {
    std::function<void(bool ok)> load_end;
  };

  BrowserWindow(QWidget* parent, QWebEngineProfile* profile, const std::string& start_url,
                ClientHandler::Delegate* delegate, ClientHandler::Services services,
                Events events);
  ~BrowserWindow() override;

  QWidget* widget();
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

  void OnPageCall(int64_t context_id, const std::string& name, const Json::Value& arguments);
  void DeliverToPage(const platform::cef::ProcessMessage& message);
  void DeliverToBrowser(const platform::cef::ProcessMessage& message);

  std::shared_ptr<Handle> handle_;
  std::unique_ptr<ClientHandler> handler_;
  std::unique_ptr<ExtensionCallDispatcher> dispatcher_;
  std::unique_ptr<platform::cef::BrowserView> view_;
  Events events_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_BROWSER_WINDOW_H_
