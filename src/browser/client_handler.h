#ifndef SRC_BROWSER_CLIENT_HANDLER_H_
#define SRC_BROWSER_CLIENT_HANDLER_H_

#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/cef/browser.h"
#include "platform/cef/pointer_event.h"
#include "platform/cef/process_message.h"
#include "src/browser/call_method_impl.h"
#include "src/browser/extension_method_filter.h"
#include "src/browser/resource_updater.h"
#include "src/browser/root_window.h"

class ReportManager;

namespace sls_helper {
class SLSHelper;
}

namespace util {
class TaskRunner;
}

namespace Corvane {

class ClientContext;
class EventNotifyImpl;
class ExtensionManagerImpl;
class RootWindowManager;


// The browser side of one browser's bridge: serves the page methods the page
// side sends, by message name, and owns the reply objects of open calls. UI
// thread only, except where a method says otherwise.
class ClientHandler {
 public:
  // The window side of a handler.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void SetWindowMode(int show_mode) = 0;
    virtual void SetWindowSize(int x, int y, int width, int height, int mode) = 0;
    virtual void SetWindowSizeLimit(int min_width, int min_height, int max_width,
                                    int max_height) = 0;
    virtual void ControlWindowClose(std::shared_ptr<CallMethodImpl> /*reply*/,
                                    bool /*js_control*/) {}
    virtual void SetUpgradeCheckCallback(std::shared_ptr<CallMethodImpl> reply) = 0;
    virtual void SetWindowTop(bool /*is_top*/, bool /*is_disable_min*/) {}
    virtual void GetWindowInformation(std::shared_ptr<CallMethodImpl> /*reply*/) {}
    // The page asked for its window's place and size (a popup's features).
    virtual void OnPageGeometryRequested(int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}
    // The page closed itself (window.close()): its window goes with it.
    virtual void OnPageClosed() {}
    // Mouse and pen input over the page; the answer is the cursor to show.
    virtual platform::cef::PointerCursor OnPagePointerEvent(
        const platform::cef::PointerEvent& /*event*/) {
      return platform::cef::PointerCursor::kPage;
    }
  };

  struct Services {
    ClientContext* context = nullptr;
    RootWindowManager* window_manager = nullptr;
    // The in-process plug-in host; null answers 1001.
    ExtensionManagerImpl* extension_host = nullptr;
    ResourceUpdater* updater = nullptr;
    bool multi_process = false;
    // Where work that may wait on the network runs, and the report manager it
    // asks for the server time; null: the process's event loop and manager.
    util::TaskRunner* event_loop = nullptr;
    ReportManager* reports = nullptr;
    // The report channel of ReportLog; null: the process's log service sender.
    sls_helper::SLSHelper* sls = nullptr;
    // The short waits of the browser process (before the upgrade run starts).
    platform::base::Clock* clock = platform::base::SystemClock();
  };

  ClientHandler(Delegate* delegate, std::string start_url, Services services);
  ~ClientHandler();

  // Also stops the report channel's results reaching this handler.
  void DetachDelegate();

  // The dispatch of one message from |browser|'s page side; false for a name
  // the browser process does not serve.
  bool OnProcessMessageReceived(std::shared_ptr<platform::cef::Browser> browser,
                                const platform::cef::ProcessMessage& message);

  // Any thread; the table is touched on the UI thread.
  void OnCallMethodComplete(int request_id);

  // Process-wide browser set and event sinks (UI thread).
  static void NotifyBrowserCreated(std::shared_ptr<platform::cef::Browser> browser);
  static void NotifyBrowserClosed(int browser_id);
  static void ClearEventSinks();
  static AnsweredCallKeeper* answered_calls();
  static EventNotifyImpl* GetEventSinkForTesting(const std::string& extension_id);

  // The upgrade configuration file: <data folder>/update_config/<tn>/update_config.json.
  static std::string UpgradeConfigPath(ClientContext* context);

  // A login the engine asks for: a proxy's gets the user name and password
  // that SetProxy stored (true); a server's is cancelled (false), since the
  // page never supplies one and an empty answer would hold the request.
  bool GetAuthCredentials(bool is_proxy, std::string* user, std::string* password) const;
  // A drag entering the page, with its allowed operations (copy 1, link 2,
  // move 16): true cancels it. A drag that may end as a link is refused, so
  // a dropped link or file never navigates the classroom away.
  static bool OnDragEnter(int operations_mask);
  // A download the page starts: it goes where the user picks in the save
  // dialog (an empty path with the dialog shown); true continues it.
  static bool OnBeforeDownload(const std::string& suggested_name, std::string* download_path,
                               bool* show_dialog);

  size_t pending_calls() const { return pending_calls_.size(); }
  const std::string& start_url() const { return start_url_; }
  // Before the browser loads anything (the error page replaces the start URL).
  void set_start_url(const std::string& url) { start_url_ = url; }

 private:
  using Handler = void (ClientHandler::*)(const std::string& name, const Json::Value& items,
                                          const std::shared_ptr<platform::cef::Browser>& browser);
  void InitMethodTable();
  std::shared_ptr<CallMethodImpl> MakeReply(int request_id, const std::string& name,
                                            const std::shared_ptr<platform::cef::Browser>& browser,
                                            bool pending);

  void OnMethod_WriteLog(const std::string&, const Json::Value&,
                         const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_Extension(const std::string&, const Json::Value&,
                          const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_SetProxy(const std::string&, const Json::Value&,
                         const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_ShowWindow(const std::string&, const Json::Value&,
                           const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_WindowById(const std::string&, const Json::Value&,
                           const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_SetWindowSize(const std::string&, const Json::Value&,
                              const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_SetWindowSizeLimit(const std::string&, const Json::Value&,
                                   const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_CreateNativeWindow(const std::string&, const Json::Value&,
                                   const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_RegisterWindowFunction(const std::string&, const Json::Value&,
                                       const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_SendWindowMessage(const std::string&, const Json::Value&,
                                  const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_GetCurrentWindowId(const std::string&, const Json::Value&,
                                   const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_ControlWindowClose(const std::string&, const Json::Value&,
                                   const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_CheckAppUpgrade(const std::string&, const Json::Value&,
                                const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_SetUpgradeConfig(const std::string&, const Json::Value&,
                                 const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_GetUpgradeConfig(const std::string&, const Json::Value&,
                                 const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_CrashTest(const std::string&, const Json::Value&,
                          const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_ExtensionCrashTest(const std::string&, const Json::Value&,
                                   const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_SetWindowTop(const std::string&, const Json::Value&,
                             const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_SetCustomUrl(const std::string&, const Json::Value&,
                             const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_GetWindowInformation(const std::string&, const Json::Value&,
                                     const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_ReportLog(const std::string&, const Json::Value&,
                          const std::shared_ptr<platform::cef::Browser>&);
  void OnMethod_GetSystemInformation(const std::string&, const Json::Value&,
                                     const std::shared_ptr<platform::cef::Browser>&);

  std::string start_url_;
  Delegate* delegate_;
  Services services_;
  bool handled_ = false;
  std::string proxy_user_name_;
  std::string proxy_password_;
  std::map<std::string, Handler> methods_;
  // Offered every CallMethod before either extension road.
  std::vector<std::unique_ptr<ExtensionMethodFilter>> filters_;
  std::map<int, std::shared_ptr<CallMethodImpl>> pending_calls_;
  // The owner the reply objects name. Plug-ins may answer after the handler
  // has gone, so this outlives it (kept for the life of the process).
  class Completion;
  Completion* completion_;
  // The send-result listener ReportLog registered; 0 while none is.
  int report_listener_id_ = 0;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_CLIENT_HANDLER_H_
