#include "src/browser/browser_window.h"

#include <atomic>

#include "platform/cef/qt/browser_view.h"
#include "platform/cef/qt/page_shim.h"
#include "platform/cef/task_runner.h"
#include "src/browser/client_context.h"
#include "src/browser/em_functions.h"
#include "src/browser/keln_client_app_browser.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"

namespace Corvane {

namespace {
std::atomic<int> g_last_browser_id{0};
}  // namespace

bool IsBridgeUrl(const std::string& url) {
  static const std::string kOrigin = "zarn://classroom";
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
  void SendProcessMessageToMainFrame(const platform::cef::ProcessMessage& message) override {
    std::shared_ptr<Handle> self = shared_from_this();
    platform::cef::PostTask(platform::cef::TID_UI, [self, message] {
      if (self->window_)
        self->window_->DeliverToPage(message);
    });
  }
  BrowserWindow* window_ = nullptr;  // UI thread only

 private:
  const int id_;
};

BrowserWindow::BrowserWindow(QWidget* parent, QWebEngineProfile* profile,
                             const std::string& start_url, ClientHandler::Delegate* delegate,
                             ClientHandler::Services services, Events events)
    : handle_(std::make_shared<Handle>(++g_last_browser_id)), events_(std::move(events)) {
  handle_->window_ = this;
  const std::string environment =
      services.context ? services.context->GetEnvironment() : std::string("online");
  handler_ = std::make_unique<ClientHandler>(delegate, start_url, services);
  dispatcher_ = std::make_unique<ExtensionCallDispatcher>(this, environment);
  platform::cef::BrowserView::Callbacks callbacks;
  callbacks.page_call = [this](int64_t context_id, const std::string& name,
                               const Json::Value& arguments) {
    OnPageCall(context_id, name, arguments);
  };
  callbacks.context_released = [this](int64_t context_id) {
    dispatcher_->OnContextReleased(context_id);
  };
  callbacks.load_end = [this](bool ok) {
    LOG(INFO) << "[ClientHandler::OnLoadEnd] browser_id = " << browser_id() << ", ok = " << ok;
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
  callbacks.render_process_gone = [this](bool abnormal) {
    LOG(WARNING) << "[ClientHandler::OnRenderProcessTerminated] browser_id = " << browser_id()
                 << ", abnormal = " << abnormal;
    if (abnormal && handler_->start_url().size()) {
      ClientContext* context = ClientContext::GetInstance();
      if (context)
        context->renderer_restart_flag.store(true);
    }
  };
  view_ = std::make_unique<platform::cef::BrowserView>(
      parent, profile, BuildEmSource("{}", environment), std::move(callbacks));
  LOG(INFO) << "[ClientHandler::OnAfterCreated] browser_id = " << browser_id();
  ClientHandler::NotifyBrowserCreated(handle_);
  view_->LoadUrl(start_url);
}

BrowserWindow::~BrowserWindow() {
  handle_->window_ = nullptr;
  handler_->DetachDelegate();
  ClientHandler::NotifyBrowserClosed(handle_->GetIdentifier());
  view_.reset();
  dispatcher_.reset();
  handler_.reset();
}

QWidget* BrowserWindow::widget() {
  return view_->widget();
}

int BrowserWindow::browser_id() const {
  return handle_->GetIdentifier();
}

std::shared_ptr<platform::cef::Browser> BrowserWindow::browser() {
  return handle_;
}

void BrowserWindow::OnPageCall(int64_t context_id, const std::string& name,
                               const Json::Value& arguments) {
  const std::string url = view_->GetUrl();
  if (!IsBridgeUrl(url)) {
    LOG(WARNING) << "[BrowserWindow::OnPageCall] call refused from another origin: " << name
                 << ", url = " << url;
    return;
  }
  std::string exception;
  if (!dispatcher_->Execute(context_id, name, arguments, &exception)) {
    LOG(WARNING) << "[ExtensionCallDispatcher::Execute] " << name << ": " << exception;
  }
}

void BrowserWindow::CallPageFunction(int64_t context_id, int function_id,
                                     const Json::Value& arguments) {
  const std::string url = view_->GetUrl();
  if (!IsBridgeUrl(url)) {
    LOG(WARNING) << "[BrowserWindow::CallPageFunction] push refused to another origin, url = "
                 << url;
    return;
  }
  view_->CallPageFunction(context_id, function_id, arguments);
}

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

void BrowserWindow::InstallInjectedScript(const std::string& script,
                                          const std::string& frame_name) {
  view_->InstallInjectedScript(platform::cef::GuardInjectedScript(script, frame_name));
}

void BrowserWindow::CrashRenderProcess() {
  view_->CrashRenderProcess();
}

}  // namespace Corvane
