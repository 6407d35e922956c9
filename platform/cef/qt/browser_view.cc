#include "platform/cef/qt/browser_view.h"

#include <signal.h>

#include <set>
#include <utility>

#include <QAuthenticator>
#include <QColor>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenu>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QVariant>
#include <QWebEngineDownloadItem>
#include <QWebEngineView>

#include <json/json.h>

#include "platform/base/json.h"
#include "platform/os/process_list.h"
#include "platform/cef/qt/drag_filter.h"
#include "platform/cef/qt/page_bridge.h"
#include "platform/cef/qt/page_shim.h"
#include "platform/cef/qt/pointer_filter.h"
#include "platform/cef/qt/web_runtime.h"

namespace platform {
namespace cef {

namespace {

// The render processes already reported, by pid and start time, so that a
// pid the system gives to a later process is not taken for the old one. Only
// the UI thread touches it.
using RenderProcessKey = std::pair<int64_t, unsigned long long>;
std::set<RenderProcessKey>& ReportedRenderProcesses() {
  static auto* reported = new std::set<RenderProcessKey>;
  return *reported;
}

RenderProcessKey KeyOfProcess(int64_t pid) {
  unsigned long long started = 0;
  if (platform::os::GetProcessStartTime(static_cast<pid_t>(pid), &started) != 0)
    started = 0;
  return {pid, started};
}

// True the first time any page sees the render process |pid|. Processes that
// have ended since are forgotten.
bool IsNewRenderProcess(int64_t pid) {
  std::set<RenderProcessKey>& reported = ReportedRenderProcesses();
  for (auto it = reported.begin(); it != reported.end();) {
    if (KeyOfProcess(it->first) != *it)
      it = reported.erase(it);
    else
      ++it;
  }
  return reported.insert(KeyOfProcess(pid)).second;
}

constexpr char kInjectedScriptName[] = "zarn-injected";

PageCallInterceptor& Interceptor() {
  static PageCallInterceptor* interceptor = new PageCallInterceptor;
  return *interceptor;
}

}  // namespace

void SetPageCallInterceptor(PageCallInterceptor interceptor) {
  Interceptor() = std::move(interceptor);
}

namespace {

// Non-native, so that it looks and behaves the same on every desktop.
std::string ShowFileSaveDialog(QWidget* parent, const std::string& suggested_path) {
  QPointer<QFileDialog> dialog =
      new QFileDialog(parent, QStringLiteral("Save File"), QString::fromStdString(suggested_path));
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  const int result = dialog->exec();
  // The parent, and the dialog with it, may have gone while the dialog ran.
  if (!dialog)
    return std::string();
  std::string path;
  if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    path = dialog->selectedFiles().first().toStdString();
  delete dialog.data();
  return path;
}

BrowserView::SaveDialog& SaveDialogSlot() {
  static BrowserView::SaveDialog* dialog = new BrowserView::SaveDialog;
  return *dialog;
}

}  // namespace

void BrowserView::SetSaveDialog(SaveDialog dialog) {
  SaveDialogSlot() = std::move(dialog);
}

namespace {

// A page whose new windows are made by whoever the view's owner says.
class OwnedPage : public QWebEnginePage {
 public:
  OwnedPage(QWebEngineProfile* profile, QObject* parent, std::function<QWebEnginePage*()> create)
      : QWebEnginePage(profile, parent), create_(std::move(create)) {}

 protected:
  QWebEnginePage* createWindow(WebWindowType) override { return create_ ? create_() : nullptr; }

  // As the engine's own, to the category "js", but each message with its
  // own source as the file: the engine's keeps the first message's source
  // for every later one, and the runtime log tells a classroom page's
  // console from a foreign frame's by it.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                const QString& message,
                                int line,
                                const QString& source) override {
    static QLoggingCategory category("js", QtWarningMsg);
    const QByteArray file = source.toUtf8();
    QMessageLogger logger(file.constData(), line, nullptr, category.categoryName());
    switch (level) {
      case InfoMessageLevel:
        if (category.isInfoEnabled())
          logger.info().noquote() << message;
        break;
      case WarningMessageLevel:
        if (category.isWarningEnabled())
          logger.warning().noquote() << message;
        break;
      case ErrorMessageLevel:
        if (category.isCriticalEnabled())
          logger.critical().noquote() << message;
        break;
    }
  }

 private:
  std::function<QWebEnginePage*()> create_;
};

// A view whose context menu is the engine's own, with what the owner adds
// to it, or none.
class OwnedView : public QWebEngineView {
 public:
  using Decide = std::function<bool()>;
  using Command = std::function<void(int command)>;
  OwnedView(QWidget* parent, Decide decide, Command command)
      : QWebEngineView(parent), decide_(std::move(decide)), command_(std::move(command)) {}

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (!decide_ || !decide_()) {
      event->accept();
      return;
    }
    QMenu* menu = page()->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    if (!menu->isEmpty())
      menu->addSeparator();
    AddCommand(menu, "&Show DevTools", BrowserView::kShowDevTools);
    AddCommand(menu, "Close DevTools", BrowserView::kCloseDevTools);
    menu->addSeparator();
    AddCommand(menu, "Inspect Element", BrowserView::kInspectElement);
    menu->popup(event->globalPos());
  }

 private:
  void AddCommand(QMenu* menu, const char* text, int command) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    Command run = command_;
    QObject::connect(action, &QAction::triggered, this, [run, command] {
      if (run)
        run(command);
    });
  }

  Decide decide_;
  Command command_;
};

}  // namespace

BrowserView::BrowserView(QWidget* parent, QWebEngineProfile* profile,
                         const std::string& em_source, Callbacks callbacks,
                         const std::vector<std::string>& admitted_files)
    : callbacks_(std::move(callbacks)),
      view_(new OwnedView(
          parent,
          [this] { return callbacks_.context_menu && callbacks_.context_menu(); },
          [this](int command) {
            if (callbacks_.context_menu_command)
              callbacks_.context_menu_command(command);
          })),
      channel_(nullptr),
      bridge_(new PageBridge) {
  auto* page = new OwnedPage(profile, view_, [this]() -> QWebEnginePage* {
    return callbacks_.create_popup ? callbacks_.create_popup() : nullptr;
  });
  view_->setPage(page);
  QObject::connect(page, &QWebEnginePage::geometryChangeRequested, view_,
                   [this](const QRect& geometry) {
                     if (callbacks_.geometry_requested)
                       callbacks_.geometry_requested(geometry.x(), geometry.y(), geometry.width(),
                                                     geometry.height());
                   });
  QObject::connect(page, &QWebEnginePage::windowCloseRequested, view_, [this] {
    if (callbacks_.close_requested)
      callbacks_.close_requested();
  });
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, view_,
                   [this](QWebEngineDownloadItem* item) { OnDownloadRequested(item); });
  drag_filter_ = new DragFilter(view_, [this](int operations_mask) {
    return callbacks_.drag_enter && callbacks_.drag_enter(operations_mask);
  });
  view_->installEventFilter(drag_filter_);
  pointer_filter_ = new PointerFilter(view_, [this](const PointerEvent& event) {
    return callbacks_.pointer_event ? callbacks_.pointer_event(event) : PointerCursor::kPage;
  });
  QCoreApplication::instance()->installEventFilter(pointer_filter_);
  channel_ = new QWebChannel(page);
  channel_->registerObject(QStringLiteral("zarnBridge"), bridge_);
  page->setWebChannel(channel_);

  QWebEngineScript shim;
  shim.setName(QStringLiteral("zarn-shim"));
  shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
  shim.setWorldId(QWebEngineScript::MainWorld);
  shim.setRunsOnSubFrames(false);
  shim.setSourceCode(QString::fromStdString(BuildPageShim(em_source, admitted_files)));
  page->scripts().insert(shim);

  bridge_->on_ready = [this](const QString& document) { OnDocumentConnected(document); };
  bridge_->on_call = [this](const QString& name, const QString& arguments) {
    Json::Value list;
    if (!platform::base::ParseJson(arguments.toStdString(), &list) || !list.isArray())
      list = Json::Value(Json::arrayValue);
    if (Interceptor()) {
      const PageCallAnswer answer = [this](int function_id, const Json::Value& answer_arguments) {
        emit bridge_->pageCall(
            function_id, QString::fromStdString(platform::base::WriteCompactJson(answer_arguments)),
            context_document_);
      };
      if (Interceptor()(name.toStdString(), list, answer))
        return;
    }
    if (callbacks_.page_call)
      callbacks_.page_call(context_id_, name.toStdString(), list);
  };

  QObject::connect(page, &QWebEnginePage::loadStarted, view_, [this] {
    WatchInputWidget();
    if (callbacks_.loading_state)
      callbacks_.loading_state(true);
    OnRenderProcessPid(view_->page()->renderProcessPid());
  });
  QObject::connect(page, &QWebEnginePage::urlChanged, view_,
                   [this](const QUrl& url) { OnUrlChanged(url); });
  QObject::connect(page, &QWebEnginePage::loadFinished, view_, [this](bool ok) {
    WatchInputWidget();
    OnRenderProcessPid(view_->page()->renderProcessPid());
    if (callbacks_.loading_state)
      callbacks_.loading_state(false);
    if (callbacks_.load_end)
      callbacks_.load_end(ok);
  });
  QObject::connect(page, &QWebEnginePage::renderProcessPidChanged, view_,
                   [this](qint64 pid) { OnRenderProcessPid(pid); });
  // A challenge left unanswered would hold its request; one without
  // credentials is cancelled (an empty authenticator).
  const auto answer_challenge = [this](bool proxy, QAuthenticator* authenticator) {
    std::string user;
    std::string password;
    if (callbacks_.auth_credentials && callbacks_.auth_credentials(proxy, &user, &password)) {
      authenticator->setUser(QString::fromStdString(user));
      authenticator->setPassword(QString::fromStdString(password));
      return;
    }
    *authenticator = QAuthenticator();
  };
  QObject::connect(page, &QWebEnginePage::authenticationRequired, view_,
                   [answer_challenge](const QUrl&, QAuthenticator* authenticator) {
                     answer_challenge(false, authenticator);
                   });
  // The engine's own loopback proxy gets its per-process credential; any
  // other proxy what the client gives.
  QObject::connect(page, &QWebEnginePage::proxyAuthenticationRequired, view_,
                   [answer_challenge](const QUrl&, QAuthenticator* authenticator,
                                      const QString& proxy_host) {
                     std::string user;
                     std::string password;
                     if (WebRuntime::LoopbackProxyCredentials(proxy_host.toStdString(), &user,
                                                              &password)) {
                       authenticator->setUser(QString::fromStdString(user));
                       authenticator->setPassword(QString::fromStdString(password));
                       return;
                     }
                     answer_challenge(true, authenticator);
                   });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, view_,
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                     render_pid_ = 0;
                     connected_ = false;
                     if (status == QWebEnginePage::NormalTerminationStatus ||
                         !callbacks_.render_process_gone)
                       return;
                     callbacks_.render_process_gone(
                         status == QWebEnginePage::KilledTerminationStatus    ? 1
                         : status == QWebEnginePage::CrashedTerminationStatus ? 2
                                                                              : 0);
                   });
}

BrowserView::~BrowserView() {
  QWebEnginePage* page = view_->page();
  page->disconnect();
  delete view_;
  delete bridge_;
}

QWidget* BrowserView::widget() {
  return view_;
}

QWebEnginePage* BrowserView::page() {
  return view_->page();
}

void BrowserView::LoadUrl(const std::string& url) {
  view_->load(QUrl(QString::fromStdString(url)));
}

void BrowserView::WatchInputWidget() {
  QWidget* input = view_->focusProxy();
  if (!input || input == watched_input_)
    return;
  watched_input_ = input;
  input->installEventFilter(drag_filter_);
  // The pointer filter is the application's already and sees the input
  // widget's events there; installed on the widget too it would report each
  // of them twice.
  static_cast<PointerFilter*>(pointer_filter_)->set_input(input);
}

// Every view of the profile hears every download; the page's own view
// answers. The engine cancels a download that is not accepted before this
// returns, so the dialog is modal.
void BrowserView::OnDownloadRequested(QWebEngineDownloadItem* item) {
  if (!item || item->page() != view_->page() ||
      item->state() != QWebEngineDownloadItem::DownloadRequested) {
    return;
  }
  std::string path;
  bool show_dialog = false;
  if (!callbacks_.before_download ||
      !callbacks_.before_download(item->downloadFileName().toStdString(), &path, &show_dialog)) {
    item->cancel();
    return;
  }
  if (show_dialog) {
    const std::string suggested =
        path.empty()
            ? (item->downloadDirectory() + QLatin1Char('/') + item->downloadFileName()).toStdString()
            : path;
    QPointer<QWebEngineDownloadItem> guarded(item);
    const SaveDialog& dialog = SaveDialogSlot();
    path = dialog ? dialog(view_, suggested) : ShowFileSaveDialog(view_, suggested);
    if (!guarded)
      return;
    if (path.empty()) {
      item->cancel();
      return;
    }
  }
  if (!path.empty()) {
    const QFileInfo target(QString::fromStdString(path));
    item->setDownloadDirectory(target.absolutePath());
    item->setDownloadFileName(target.fileName());
  }
  item->accept();
}

void BrowserView::ShowDevTools(QWebEnginePage* devtools_page, bool inspect) {
  if (devtools_page && view_->page()->devToolsPage() != devtools_page)
    view_->page()->setDevToolsPage(devtools_page);
  if (inspect)
    view_->page()->triggerAction(QWebEnginePage::InspectElement);
}

void BrowserView::CloseDevTools() {
  view_->page()->setDevToolsPage(nullptr);
}

bool BrowserView::has_devtools() const {
  return view_->page()->devToolsPage() != nullptr;
}

void BrowserView::SetZoomFactor(double factor) {
  view_->setZoomFactor(factor);
}

void BrowserView::LoadUrlFromEventLoop(const std::string& url) {
  // The view is the timer's context: a view gone by then loads nothing.
  const QUrl target(QString::fromStdString(url));
  QWebEngineView* view = view_;
  QTimer::singleShot(0, view, [view, target] { view->load(target); });
}

std::string BrowserView::GetUrl() const {
  return view_->page()->url().toString(QUrl::FullyEncoded).toStdString();
}

// Qt does not always signal the pid of a page's first render process (it may
// be known before the signal is connected, or come after the page's script has
// run), so the pid is also read when a load starts and ends and when a
// document connects. A render process is reported once, however many pages
// it serves.
void BrowserView::OnRenderProcessPid(int64_t pid) {
  if (pid <= 0 || pid == render_pid_)
    return;
  render_pid_ = pid;
  if (IsNewRenderProcess(pid) && callbacks_.render_process_started)
    callbacks_.render_process_started(pid);
}

// A load that starts may never replace the document (a download, a stopped
// or refused navigation): the context changes only when a new document has
// connected, which it does once, before any of its calls. Calls that arrive
// until then are the old document's.
void BrowserView::OnDocumentConnected(const QString& document) {
  // The document runs in a render process: it is reported before any call of
  // the document is handled.
  OnRenderProcessPid(view_->page()->renderProcessPid());
  const int64_t released = context_open_ ? context_id_ : 0;
  ++context_id_;
  context_open_ = true;
  connected_ = true;
  context_document_ = document;
  context_origin_ = view_->page()->url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                  QUrl::RemoveFragment | QUrl::RemoveUserInfo);
  if (released != 0 && callbacks_.context_released)
    callbacks_.context_released(released);
}

// A document that never connects (a page of another origin) has still
// replaced the connected one once the committed URL leaves its origin, which
// no navigation inside one document can do.
void BrowserView::OnUrlChanged(const QUrl& url) {
  if (!context_open_ ||
      url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                   QUrl::RemoveUserInfo) == context_origin_) {
    return;
  }
  const int64_t released = context_id_;
  ++context_id_;
  context_open_ = false;
  connected_ = false;
  context_document_.clear();
  if (callbacks_.context_released)
    callbacks_.context_released(released);
}

void BrowserView::CallPageFunction(int64_t context_id, int function_id,
                                   const Json::Value& arguments) {
  if (context_id != context_id_ || !connected_)
    return;
  emit bridge_->pageCall(function_id,
                         QString::fromStdString(platform::base::WriteCompactJson(arguments)),
                         context_document_);
}

void BrowserView::InstallInjectedScript(const std::string& guarded_script) {
  QWebEngineScriptCollection& scripts = view_->page()->scripts();
  for (const QWebEngineScript& old : scripts.findScripts(QString::fromLatin1(kInjectedScriptName)))
    scripts.remove(old);
  QWebEngineScript script;
  script.setName(QString::fromLatin1(kInjectedScriptName));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  script.setSourceCode(QString::fromStdString(guarded_script));
  scripts.insert(script);
}

void BrowserView::CrashRenderProcess() {
  OnRenderProcessPid(view_->page()->renderProcessPid());
  if (render_pid_ > 0)
    kill(static_cast<pid_t>(render_pid_), SIGKILL);
}

void BrowserView::SetBackgroundColor(uint32_t argb) {
  view_->page()->setBackgroundColor(QColor::fromRgba(argb));
}

void BrowserView::RunJavaScript(const std::string& script) {
  view_->page()->runJavaScript(QString::fromStdString(script));
}

void BrowserView::ReadErrorPageName(std::function<void(const std::string& name)> done) {
  // The error page keeps its code in one element; the page's own scripts
  // never see this world.
  static const QString kScript = QStringLiteral(
      "(function() { var e = document.querySelector('.error-code');"
      " return e ? String(e.textContent).trim() : ''; })()");
  view_->page()->runJavaScript(kScript, QWebEngineScript::ApplicationWorld,
                               [done](const QVariant& result) {
                                 if (done)
                                   done(result.toString().toStdString());
                               });
}

std::string BrowserView::GetRequestedUrl() const {
  return view_->page()->requestedUrl().toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace cef
}  // namespace platform
