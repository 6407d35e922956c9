/*
 * Runs one web page inside a root window and carries calls and messages between the page, the
 * native handlers and the window's delegate. CreateBrowser or GetPopupBrowserInfo makes the view,
 * once; before that there is no page to act on. Calls from the page pass an origin check and then
 * go to the extension dispatcher, while requests about the window go through Forward to the
 * delegate. Messages from elsewhere are posted to the UI thread with a shared Handle, whose back
 * pointer is cleared when the window goes. Events of the view drive load reports, error pages,
 * popups and the reload after a lost render process.
 */
#include "src/browser/browser_window.h"

#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/url.h"
#include "platform/cef/qt/browser_view.h"
#include "platform/cef/qt/page_shim.h"
#include "platform/cef/request_hook.h"
#include "platform/cef/task_runner.h"
#include "src/browser/client_context.h"
#include "src/browser/client_handler_events.h"
#include "src/browser/client_handler_requests.h"
#include "src/browser/em_functions.h"
#include "src/browser/keln_client_app_browser.h"
#include "src/browser/main_context.h"
#include "src/browser/root_window_manager.h"
#include "src/browser/root_window_win.h"
#include "src/browser/window_geometry.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"

namespace Corvane {

namespace {
// Incremented before use, so the first browser gets id 1 and ids are not reused while the counter
// has not wrapped.
std::atomic<int> g_last_browser_id{0};
}  // namespace

namespace {

std::mutex g_admitted_lock;
// The caller must hold g_admitted_lock for as long as it uses the returned reference.
std::vector<std::string>& AdmittedPages() {
  static std::vector<std::string> pages;
  return pages;
}

// Returns a copy so that searching the list, or handing it to a new view, happens without the
// lock.
std::vector<std::string> AdmittedPagesCopy() {
  std::lock_guard<std::mutex> hold(g_admitted_lock);
  return AdmittedPages();
}

bool IsAdmittedFileUrl(const std::string& url) {
  static const std::string kScheme = "file://";
  if (url.compare(0, kScheme.size(), kScheme) != 0)
    return false;
  const std::string path =
      platform::base::PercentDecode(url.substr(kScheme.size(), url.find_first_of("?#") -
                                                                   kScheme.size()));
  const std::vector<std::string> admitted = AdmittedPagesCopy();
  return std::find(admitted.begin(), admitted.end(), path) != admitted.end();
}

}  // namespace

// Replaces the whole list; paths of an earlier call are dropped. Each path is stored in canonical
// form, with symbolic links and ".." resolved, and a URL has to name exactly that form to match. A
// path that cannot be resolved, such as a missing file, is left out without an error. The file
// system is read before the lock is taken, so readers do not wait for the disk.
void AdmitLocalBridgePages(const std::vector<std::string>& paths) {
  std::vector<std::string> canonical_paths;
  for (const std::string& path : paths) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (!error)
      canonical_paths.push_back(canonical.string());
  }
  std::lock_guard<std::mutex> hold(g_admitted_lock);
  AdmittedPages() = std::move(canonical_paths);
}

bool IsBridgeUrl(const std::string& url) {
  static const std::string kOrigin = "zarn://classroom";
  if (IsAdmittedFileUrl(url))
    return true;
  if (url.compare(0, kOrigin.size(), kOrigin) != 0)
    return false;
  // The host must end there: zarn://classroomx or zarn://classroom.evil are others.
  return url.size() == kOrigin.size() || url[kOrigin.size()] == '/' ||
         url[kOrigin.size()] == '?' || url[kOrigin.size()] == '#';
}

// The handle plug-ins and reply objects keep: it outlives the window and
// loses what is sent after the window has gone.
class BrowserWindow::Handle : public platform::cef::Browser,
                              public std::enable_shared_from_this<Handle> {
 public:
  explicit Handle(int id) : id_(id) {}
  int GetIdentifier() const override { return id_; }
  // May be called off the UI thread: the task holds a shared reference to the handle, and
  // |window_| is read only when the task runs there. A message whose window has gone by then is
  // dropped.
  void SendProcessMessageToMainFrame(const platform::cef::ProcessMessage& message) override {
    std::shared_ptr<Handle> self = shared_from_this();
    platform::cef::PostTask(platform::cef::TID_UI, [self, message] {
      if (self->window_)
        self->window_->DeliverToPage(message);
    });
  }
  // Not owned. Set by the BrowserWindow constructor and cleared first thing in its destructor.
  BrowserWindow* window_ = nullptr;  // UI thread only

 private:
  const int id_;
};

// Makes the handle, handler and dispatcher but no view. The environment is settled before the
// dispatcher is built, because the dispatcher takes it as an argument; without a context it is
// "online".
BrowserWindow::BrowserWindow(const std::string& start_url, Delegate* delegate,
                             ClientHandler::Services services, Events events)
    : delegate_(delegate),
      services_(services),
      start_url_(start_url),
      handle_(std::make_shared<Handle>(++g_last_browser_id)),
      events_(std::move(events)) {
  handle_->window_ = this;
  environment_ = services.context ? services.context->GetEnvironment() : std::string("online");
  if (services.context)
    background_color_ = services.context->background_color;
  handler_ = std::make_unique<ClientHandler>(this, start_url, services);
  dispatcher_ = std::make_unique<ExtensionCallDispatcher>(this, environment_);
}

BrowserWindow::~BrowserWindow() {
  // Cleared first, so that tasks still queued with the handle find no window and do nothing.
  handle_->window_ = nullptr;
  handler_->DetachDelegate();
  if (view_)
    ClientHandler::NotifyBrowserClosed(handle_->GetIdentifier());
  // The view goes before the dispatcher and the handler because its callbacks capture |this| and
  // use both. unique_ptr::reset nulls |view_| before it deletes the view, so a callback that runs
  // during the deletion and tests |view_| sees null.
  view_.reset();
  dispatcher_.reset();
  handler_.reset();
}

// A second call does nothing. The browser is reported before the URL is loaded: Forward yields no
// delegate until then, and the first load's events would not reach the root window.
void BrowserWindow::CreateBrowser(QWidget* parent, QWebEngineProfile* profile) {
  if (view_)
    return;
  CreateView(parent, profile);
  OnBrowserCreated();
  view_->LoadUrl(start_url_);
}

void BrowserWindow::OnMainFrameLoadFailed() {
  if (!view_)
    return;
  // Only Chromium's own error page tells why: its error name is read back.
  std::shared_ptr<Handle> handle = handle_;
  // The name arrives through a callback, possibly after the window or its view has gone, so the
  // lambda keeps the handle instead of |this| and checks both again.
  view_->ReadErrorPageName([handle](const std::string& name) {
    BrowserWindow* window = handle->window_;
    if (!window || !window->view_)
      return;
    const LoadOutcome outcome = ReadChromiumErrorName(name);
    const std::string failed_url = window->view_->GetRequestedUrl();
    // An aborted load is no failure to show; the page is left as it is.
    if (outcome.kind == LoadOutcome::kAborted)
      return;
    if (outcome.kind == LoadOutcome::kHttpStatus) {
      LOG(INFO) << "[ClientHandler::OnLoadEnd] http status " << outcome.code
                << ", url = " << failed_url;
      // The codes 0 and 200 leave the page alone. A 404, for example, gets the error page with an
      // empty text.
      if (outcome.code != 0 && outcome.code != 200)
        window->ShowErrorPage(failed_url, outcome.code, std::string());
      return;
    }
    switch (DecideLoadError(outcome.code, failed_url)) {
      case LoadErrorAction::kNothing:
        return;
      case LoadErrorAction::kReload:
        LOG(WARNING) << "[ClientHandler::OnLoadError] "
                     << "Read Cache Error, cache url: " << failed_url;
        window->view_->LoadUrl(failed_url);
        return;
      case LoadErrorAction::kShowErrorPage:
        window->ShowErrorPage(failed_url, outcome.code, outcome.text);
        return;
    }
  });
}

void BrowserWindow::ShowErrorPage(const std::string& url, int code, const std::string& text) {
  LOG(INFO) << "[ClientHandler::OnLoadError] error page: " << GetErrorString(code) << " (" << code
            << "), url = " << url;
  view_->LoadUrl(ErrorPageDataUrl(url, code, text));
}

// Takes effect only before the view exists. The handler keeps its own copy, which is one of the
// candidates for the reload after a render process ends, so both are changed together.
void BrowserWindow::SetStartUrl(const std::string& url) {
  if (view_)
    return;
  start_url_ = url;
  handler_->set_start_url(url);
}

// The popup counterpart of CreateBrowser: it makes the view but loads nothing. The client and page
// put into |info| are raw pointers to objects this window keeps, so they must not be used after it
// has gone. If a view already exists, |info| is left untouched.
void BrowserWindow::GetPopupBrowserInfo(QWidget* temp_parent, PopupBrowserInfo* info,
                                        QWebEngineProfile* profile) {
  if (view_)
    return;
  CreateView(temp_parent, profile);
  view_->widget()->setGeometry(0, 0, 0, 0);
  info->parent = temp_parent;
  info->x = info->y = info->width = info->height = 0;
  info->client = handler_.get();
  info->page = view_->page();
  // The popup's page is loaded by whoever asked for it; the browser is
  // reported once that caller has returned, as a new browser always is.
  std::shared_ptr<Handle> handle = handle_;
  // Until this task runs, Forward returns null and the popup's window requests are dropped.
  platform::cef::PostTask(platform::cef::TID_UI, [handle] {
    if (handle->window_)
      handle->window_->OnBrowserCreated();
  });
}

// |browser_created_| is set before the listeners are told, so a listener that calls back into this
// window already reaches the delegate.
void BrowserWindow::OnBrowserCreated() {
  LOG(INFO) << "[ClientHandler::OnAfterCreated] browser_id = " << browser_id();
  browser_created_ = true;
  ClientHandler::NotifyBrowserCreated(handle_);
  if (events_.created)
    events_.created();
}

void BrowserWindow::OnBrowserClosing() {
  is_closing_ = true;
  LOG(INFO) << "[BrowserWindow::OnBrowserClosing] is_closing: " << 1;
}

// The gate for requests to the root window: null until OnBrowserCreated has run, and callers then
// drop the request.
BrowserWindow::Delegate* BrowserWindow::Forward() {
  return browser_created_ ? delegate_ : nullptr;
}

void BrowserWindow::SetWindowMode(int show_mode) {
  if (Delegate* delegate = Forward())
    delegate->SetWindowMode(show_mode);
}

void BrowserWindow::SetWindowSize(int x, int y, int width, int height, int mode) {
  if (Delegate* delegate = Forward())
    delegate->SetWindowSize(x, y, width, height, mode);
}

void BrowserWindow::SetWindowSizeLimit(int min_width, int min_height, int max_width,
                                       int max_height) {
  if (Delegate* delegate = Forward())
    delegate->SetWindowSizeLimit(min_width, min_height, max_width, max_height);
}

// With no delegate the reply object is simply released here, without being answered by this
// method.
void BrowserWindow::ControlWindowClose(std::shared_ptr<CallMethodImpl> reply, bool js_control) {
  if (Delegate* delegate = Forward())
    delegate->ControlWindowClose(std::move(reply), js_control);
}

void BrowserWindow::SetUpgradeCheckCallback(std::shared_ptr<CallMethodImpl> reply) {
  if (Delegate* delegate = Forward())
    delegate->SetUpgradeCheckCallback(std::move(reply));
}

void BrowserWindow::SetWindowTop(bool is_top, bool is_disable_min) {
  if (Delegate* delegate = Forward())
    delegate->SetWindowTop(is_top, is_disable_min);
}

void BrowserWindow::GetWindowInformation(std::shared_ptr<CallMethodImpl> reply) {
  if (Delegate* delegate = Forward())
    delegate->GetWindowInformation(std::move(reply));
}

void BrowserWindow::ShowPopup(QWidget* parent, int x, int y, int width, int height) {
  QWidget* view = GetWindowHandle();
  if (!view)
    return;
  // Qt hides a widget when its parent changes and places it at the new parent's origin, so the
  // geometry and show() have to follow setParent.
  view->setParent(parent);
  view->setGeometry(x, y, width, height);
  view->show();
}

void BrowserWindow::Show() {
  QWidget* view = GetWindowHandle();
  if (view && !view->isVisible())
    view->show();
}

// Shrinks the widget to 0 by 0 instead of hiding it, so it still counts as visible to Qt and Show
// has nothing to do. SetBounds gives it an area again.
void BrowserWindow::Hide() {
  QWidget* view = GetWindowHandle();
  if (view)
    view->resize(0, 0);
}

void BrowserWindow::SetBounds(int x, int y, int width, int height) {
  QWidget* view = GetWindowHandle();
  if (view)
    view->setGeometry(x, y, width, height);
}

void BrowserWindow::SetFocus(bool focus) {
  QWidget* view = GetWindowHandle();
  if (!view)
    return;
  if (focus)
    view->setFocus();
  else
    view->clearFocus();
}

QWidget* BrowserWindow::GetWindowHandle() {
  return view_ ? view_->widget() : nullptr;
}

// Fills in the callbacks before constructing the view, which takes them over. They capture |this|
// directly, which holds because the destructor removes the view first. For the background, only
// the low 24 bits of the configured colour are kept and the alpha is forced to full: 0x80102030
// becomes 0xFF102030.
void BrowserWindow::CreateView(QWidget* parent, QWebEngineProfile* profile) {
  platform::cef::BrowserView::Callbacks callbacks;
  callbacks.page_call = [this](int64_t context_id, const std::string& name,
                               const Json::Value& arguments) {
    OnPageCall(context_id, name, arguments);
  };
  callbacks.context_released = [this](int64_t context_id) {
    dispatcher_->OnContextReleased(context_id);
  };
  // Only the start of a load matters here; its end is handled by |load_end|.
  callbacks.loading_state = [this](bool is_loading) {
    if (!is_loading)
      return;
    // A new main page starts with the window closing normally; the first
    // load of the recorded home page is reported once per process.
    ControlWindowClose(nullptr, false);
    ClientContext* context = ClientContext::GetInstance();
    const std::string url = view_ ? view_->GetRequestedUrl() : std::string();
    if (context && TakeHomePageLoadBegin(url, context->home_page_url()))
      ReportManager::GetInstance()->ReportHomePageLoad("homepage_load_begin", url);
  };
  // Runs for failed loads too. The home page report comes first and the owner's event last, so the
  // owner hears of the load after the error handling has been started.
  callbacks.load_end = [this](bool ok) {
    LOG(INFO) << "[ClientHandler::OnLoadEnd] browser_id = " << browser_id() << ", ok = " << ok;
    ClientContext* context = ClientContext::GetInstance();
    const std::string url = view_ ? view_->GetUrl() : std::string();
    if (context && TakeHomePageLoadEnd(url, context->start_url()))
      ReportManager::GetInstance()->ReportHomePageLoad("homepage_load_end", url);
    if (!ok)
      OnMainFrameLoadFailed();
    if (events_.load_end)
      events_.load_end(ok);
  };
  callbacks.render_process_started = [this](int64_t pid) {
    // A new render process for this page: the first after an abnormal end
    // reports "restart", every other one "start".
    ClientContext* context = ClientContext::GetInstance();
    const std::string start_type =
        context ? KelnClientAppBrowser(context, [] { return 1.0f; }).TakeRendererStartType()
                : std::string("start");
    LOG(INFO) << "[KelnClientAppBrowser::OnRenderProcessThreadCreated] browser_id = "
              << browser_id() << ", pid = " << pid << ", start_type = " << start_type;
    ReportManager::GetInstance()->ReportProcessStart("renderer", start_type);
  };
  callbacks.render_process_gone = [this](int status) {
    // The page comes back in a new render process, which reports itself as
    // a restart.
    const std::string crashed_url = view_ ? view_->GetUrl() : std::string();
    LOG(WARNING) << "[ClientHandler::OnRenderProcessTerminated] "
                 << "TerminationStatus: " << status << ", crashed url: " << crashed_url;
    ClientContext* context = ClientContext::GetInstance();
    // Three candidates are offered: the page that was showing, the start URL and the context's
    // custom URL. When the choice comes out empty, nothing is reloaded and the restart flag stays
    // unset.
    const std::string url = ChooseRenderProcessReloadUrl(
        crashed_url, handler_->start_url(), context ? context->custom_url() : std::string());
    if (url.empty()) {
      LOG(ERROR) << "[ClientHandler::OnRenderProcessTerminated] url empty";
      return;
    }
    // Raised before the reload is requested, since that reload brings up the process whose start
    // type is reported.
    if (context)
      context->renderer_restart_flag.exchange(true);
    LOG(INFO) << "[ClientHandler::OnRenderProcessTerminated] "
              << "RenderProcess Reload, url: " << url;
    if (view_)
      view_->LoadUrlFromEventLoop(url);
  };
  callbacks.auth_credentials = [this](bool proxy, std::string* user, std::string* password) {
    return handler_ && handler_->GetAuthCredentials(proxy, user, password);
  };
  callbacks.drag_enter = [](int operations_mask) {
    return ClientHandler::OnDragEnter(operations_mask);
  };
  callbacks.before_download = [](const std::string& suggested_name, std::string* path,
                                 bool* show_dialog) {
    return ClientHandler::OnBeforeDownload(suggested_name, path, show_dialog);
  };
  // Before the browser has been reported there is no delegate to ask, and the cursor is left to
  // the page.
  callbacks.pointer_event = [this](const platform::cef::PointerEvent& event) {
    Delegate* delegate = Forward();
    return delegate ? delegate->OnPagePointerEvent(event) : platform::cef::PointerCursor::kPage;
  };
  // The engine only needs the page to load into; the root window is kept by the manager, so no
  // reference to it is asked for.
  callbacks.create_popup = [this]() { return OpenPopup(nullptr); };
  callbacks.context_menu = [this] {
    MainContext* main = MainContext::Get();
    return ContextMenuHasDevToolsEntries(main && main->IsContextMenuEnabled(), environment_);
  };
  callbacks.context_menu_command = [this](int command) { OnContextMenuCommand(command); };
  // A popup's features may come before its browser is reported: they go to
  // the root window at once, which places its window by them when it makes it.
  callbacks.geometry_requested = [this](int x, int y, int width, int height) {
    if (delegate_)
      delegate_->OnPageGeometryRequested(x, y, width, height);
  };
  callbacks.close_requested = [this] {
    LOG(INFO) << "[ClientHandler::DoClose] DoClose by window.close()";
    if (Delegate* delegate = Forward())
      delegate->OnPageClosed();
  };
  // The view receives the admitted pages as they stand now. A later AdmitLocalBridgePages changes
  // what IsBridgeUrl accepts but not the copy passed here, so pages should be admitted before the
  // first window is made.
  view_ = std::make_unique<platform::cef::BrowserView>(
      parent, profile, BuildEmSource("{}", environment_), std::move(callbacks),
      AdmittedPagesCopy());
  // The configured colour is RRGGBB (an alpha of 0 counts as opaque): what a
  // page shows before it paints its own background.
  view_->SetBackgroundColor(0xFF000000u | (background_color_ & 0x00FFFFFFu));
}

// Returns the page of a new popup window, or null when there is no window manager or no page was
// made. |window| may be null; the developer tools pass it to find their window again later.
QWebEnginePage* BrowserWindow::OpenPopup(std::shared_ptr<RootWindowWin>* window) {
  // The popup gets a root window of its own, with a native frame, registered
  // like every other; the engine loads the opened page into its page.
  RootWindowManager* manager = services_.window_manager;
  if (!manager)
    return nullptr;
  auto popup = std::make_shared<RootWindowWin>(manager, services_);
  PopupBrowserInfo info;
  // Must come before |info| is read: the page pointer is filled in by this call.
  popup->InitForPopup(platform::cef::PopupFeatures(), &info, true);
  manager->OnRootWindowCreated(popup);
  if (window)
    *window = popup;
  if (info.page) {
    QWebEngineSettings* settings = info.page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  }
  return info.page;
}

// Handles the developer tools entries of the context menu; other commands are ignored.
// |devtools_window_| is a weak reference, so a tools window the user has closed is noticed by
// lock() returning null.
void BrowserWindow::OnContextMenuCommand(int command) {
  if (!view_)
    return;
  if (command == platform::cef::BrowserView::kCloseDevTools) {
    view_->CloseDevTools();
    if (std::shared_ptr<RootWindow> window = devtools_window_.lock())
      window->Close(true);
    devtools_window_.reset();
    return;
  }
  const bool inspect = command == platform::cef::BrowserView::kInspectElement;
  if (command != platform::cef::BrowserView::kShowDevTools && !inspect)
    return;
  // The tools open in a root window prepared as for a popup; tools already
  // open are brought forward.
  std::shared_ptr<RootWindow> window = devtools_window_.lock();
  // A new window is needed when either half is missing: the view has no tools attached, or their
  // window has gone. If no page can be made, the state is left unchanged.
  if (!view_->has_devtools() || !window) {
    std::shared_ptr<RootWindowWin> tools;
    QWebEnginePage* page = OpenPopup(&tools);
    if (!page)
      return;
    devtools_window_ = tools;
    view_->ShowDevTools(page, inspect);
    return;
  }
  // A null page tells the view to keep the tools it has; |inspect| still carries the choice
  // between showing them and inspecting an element.
  view_->ShowDevTools(nullptr, inspect);
  if (QWidget* handle = window->GetWindowHandle()) {
    handle->raise();
    handle->activateWindow();
  }
}

void BrowserWindow::SetZoomLevel(double level) {
  if (view_)
    view_->SetZoomFactor(ZoomFactorOfLevel(level));
}

int BrowserWindow::browser_id() const {
  return handle_->GetIdentifier();
}

std::shared_ptr<platform::cef::Browser> BrowserWindow::browser() {
  return handle_;
}

// Entry point for calls made by the page's script. The origin is judged by the view's URL when the
// call arrives, before anything else, so request reports from foreign pages are dropped as well.
// Reports of the page shim are taken out next, and the rest goes to the dispatcher, whose failure
// is only logged here.
void BrowserWindow::OnPageCall(int64_t context_id, const std::string& name,
                               const Json::Value& arguments) {
  const std::string url = view_->GetUrl();
  if (!IsBridgeUrl(url)) {
    LOG(WARNING) << "[BrowserWindow::OnPageCall] call refused from another origin: " << name
                 << ", url = " << url;
    return;
  }
  if (OnRequestShimCall(name, arguments))
    return;
  std::string exception;
  if (!dispatcher_->Execute(context_id, name, arguments, &exception)) {
    LOG(WARNING) << "[ExtensionCallDispatcher::Execute] " << name << ": " << exception;
  }
}

// The page shim's report of a finished request: the URL asked for, the URL
// it ended at and its status. Requests keep their URL here; the loopback
// proxy knows whether the connection went to an HttpDNS address.
bool BrowserWindow::OnRequestShimCall(const std::string& name, const Json::Value& arguments) {
  if (name != platform::cef::kNetworkRequestCall)
    return false;
  // get() returns by value and the const reference keeps that temporary alive. A missing argument
  // becomes a null value, which fails the type checks below.
  const Json::Value& asked = arguments.get(0u, Json::Value());
  const Json::Value& final_url = arguments.get(1u, Json::Value());
  const Json::Value& status = arguments.get(2u, Json::Value());
  if (!asked.isString() || !final_url.isString() || !status.isInt())
    return true;
  const std::string url = final_url.asString().empty() ? asked.asString() : final_url.asString();
  DoReportNetworkRequestEvent(url, PageRequestUsedHttpDNS(url) ? url : std::string(),
                              status.asInt(), ReportManager::GetInstance());
  return true;
}

// Checks the origin again although the page registered the function earlier: the view may have
// moved to another site in the meantime, and results meant for the client's page must not go
// there.
void BrowserWindow::CallPageFunction(int64_t context_id, int function_id,
                                     const Json::Value& arguments) {
  if (!view_)
    return;
  const std::string url = view_->GetUrl();
  if (!IsBridgeUrl(url)) {
    LOG(WARNING) << "[BrowserWindow::CallPageFunction] push refused to another origin, url = "
                 << url;
    return;
  }
  view_->CallPageFunction(context_id, function_id, arguments);
}

// The mirror of Handle::SendProcessMessageToMainFrame: this direction ends at the handler, the
// other at the dispatcher. The posted task holds the handle, not |this|, so the window may be
// destroyed before it runs.
void BrowserWindow::SendToBrowser(const platform::cef::ProcessMessage& message) {
  std::shared_ptr<Handle> handle = handle_;
  platform::cef::PostTask(platform::cef::TID_UI, [handle, message] {
    if (handle->window_)
      handle->window_->DeliverToBrowser(message);
  });
}

void BrowserWindow::DeliverToBrowser(const platform::cef::ProcessMessage& message) {
  handler_->OnProcessMessageReceived(handle_, message);
}

void BrowserWindow::DeliverToPage(const platform::cef::ProcessMessage& message) {
  dispatcher_->OnProcessMessageReceived(message);
}

// Without a view the script is dropped, not kept for later, so this has to be called after the
// view has been made. The script is wrapped with its frame name before it is installed.
void BrowserWindow::InstallInjectedScript(const std::string& script,
                                          const std::string& frame_name) {
  if (view_)
    view_->InstallInjectedScript(platform::cef::GuardInjectedScript(script, frame_name));
}

void BrowserWindow::CrashRenderProcess() {
  if (view_)
    view_->CrashRenderProcess();
}

}  // namespace Corvane
