#ifndef PLATFORM_CEF_QT_BROWSER_VIEW_H_
#define PLATFORM_CEF_QT_BROWSER_VIEW_H_

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QUrl>

#include <json/value.h>

#include "platform/cef/pointer_event.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWebChannel;
class QWebEngineDownloadItem;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace platform {
namespace cef {

class PageBridge;

// Answers a page call before the page's bridge sees it, or returns false to
// let it through. |answer| calls a function of the calling document at once.
// Nothing in the client installs one: a benchmark build of the library does,
// to time the bare channel round trip against the bridge's.
using PageCallAnswer = std::function<void(int function_id, const Json::Value& arguments)>;
using PageCallInterceptor = std::function<bool(
    const std::string& name, const Json::Value& arguments, const PageCallAnswer& answer)>;
// Call before the first view exists (a static initialiser of the benchmark build).
void SetPageCallInterceptor(PageCallInterceptor interceptor);

// One page view with its bridge transport: the page shim injected into the
// main world of every main-frame document and a web channel object. A context
// is one main-frame document; it ends when another document has replaced it
// (not when a load merely starts). UI thread only.
class BrowserView {
 public:
  struct Callbacks {
    // A page call of native function |name| from document |context_id|.
    std::function<void(int64_t context_id, const std::string& name, const Json::Value& arguments)>
        page_call;
    std::function<void(int64_t context_id)> context_released;
    std::function<void(bool is_loading)> loading_state;
    std::function<void(bool ok)> load_end;
    // A render process has started for the page: once per process, by the
    // first of the pages it serves to see it (Qt puts a popup in its
    // opener's process), and before the page's first call is handled.
    std::function<void(int64_t pid)> render_process_started;
    // An abnormal end of the page's render process: 0 abnormal, 1 killed,
    // 2 crashed. A normal end is not reported.
    std::function<void(int status)> render_process_gone;
    // A login asked for by a server (|proxy| false) or by a proxy: true with
    // the credentials to continue, false to cancel the request.
    std::function<bool(bool proxy, std::string* user, std::string* password)> auth_credentials;
    // A drag entering the page with its allowed operations (the engine's
    // mask); true refuses it.
    std::function<bool(int operations_mask)> drag_enter;
    // The page opens a window (window.open): the page to load it in, or null
    // to refuse.
    std::function<QWebEnginePage*()> create_popup;
    // The page asks for its window's place and size (a popup's features).
    std::function<void(int x, int y, int width, int height)> geometry_requested;
    // The page asks to be closed (window.close()).
    std::function<void()> close_requested;
    // A context menu is asked for: true adds the developer-tools entries
    // (commands kShowDevTools, kCloseDevTools, kInspectElement) to the
    // engine's own menu; false shows no menu at all.
    std::function<bool()> context_menu;
    // One of those entries was chosen.
    std::function<void(int command)> context_menu_command;
    // The page starts a download of |suggested_name|: false cancels it, else
    // it goes to |path| (empty: the engine's folder and the suggested name),
    // or where the user picks in the save dialog when |show_dialog| is set
    // (a cancelled dialog cancels the download).
    std::function<bool(const std::string& suggested_name, std::string* path, bool* show_dialog)>
        before_download;
    // Mouse and pen input over the page (before the page sees it), and the
    // cursor to show for it.
    std::function<PointerCursor(const PointerEvent& event)> pointer_event;
  };

  // The save dialog: the path the user picked, starting from
  // |suggested_path|, or empty when the dialog was cancelled. Modal.
  using SaveDialog = std::function<std::string(QWidget* parent, const std::string& suggested_path)>;
  // Replaces the product's dialog (a non-native file dialog); an empty
  // function puts it back.
  static void SetSaveDialog(SaveDialog dialog);

  static constexpr int kShowDevTools = 26500;
  static constexpr int kCloseDevTools = 26501;
  static constexpr int kInspectElement = 26502;

  // |admitted_files|: local pages (absolute paths) that get EM like the
  // classroom's own pages.
  BrowserView(QWidget* parent, QWebEngineProfile* profile, const std::string& em_source,
              Callbacks callbacks, const std::vector<std::string>& admitted_files = {});
  ~BrowserView();

  QWidget* widget();
  QWebEnginePage* page();
  // Loads |url| once control is back in the event loop: a page whose render
  // process has just ended takes a new load only then.
  void LoadUrlFromEventLoop(const std::string& url);
  void LoadUrl(const std::string& url);
  // The document's URL now, as the bridge's origin checks see it.
  std::string GetUrl() const;
  int64_t context_id() const { return context_id_; }

  // Calls a page function of the current document; dropped for an older
  // document or before the page has connected.
  void CallPageFunction(int64_t context_id, int function_id, const Json::Value& arguments);
  void InstallInjectedScript(const std::string& guarded_script);
  void CrashRenderProcess();
  // The page's zoom as a factor of its natural size.
  void SetZoomFactor(double factor);
  // Developer tools for this page, shown in |devtools_page| (which lives in a
  // window of its own); with |inspect| they inspect the element under the
  // last context menu.
  void ShowDevTools(QWebEnginePage* devtools_page, bool inspect);
  void CloseDevTools();
  bool has_devtools() const;
  // The page's colour before it paints its own (0xAARRGGBB).
  void SetBackgroundColor(uint32_t argb);
  void RunJavaScript(const std::string& script);
  // After a failed load: the error name that Chromium's own error page shows
  // ("ERR_CONNECTION_REFUSED", "HTTP ERROR 404"), read in a world of its
  // own; empty when the document shows none.
  void ReadErrorPageName(std::function<void(const std::string& name)> done);
  // The URL the last navigation asked for.
  std::string GetRequestedUrl() const;

 private:
  void OnDocumentConnected(const QString& document);
  void OnUrlChanged(const QUrl& url);
  void OnRenderProcessPid(int64_t pid);
  // The view's input widget appears after the first load: filters go on it
  // as soon as it is there.
  void WatchInputWidget();
  void OnDownloadRequested(QWebEngineDownloadItem* item);

  Callbacks callbacks_;
  QWebEngineView* view_;
  QWebChannel* channel_;
  PageBridge* bridge_;
  int64_t context_id_ = 0;
  // The context's document has connected and has not been replaced.
  bool context_open_ = false;
  // ...and its render process runs.
  bool connected_ = false;
  // Scheme, host and port of the context's document, and its token.
  QUrl context_origin_;
  QString context_document_;
  int64_t render_pid_ = 0;
  QObject* drag_filter_ = nullptr;
  QObject* pointer_filter_ = nullptr;
  QPointer<QWidget> watched_input_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_BROWSER_VIEW_H_
