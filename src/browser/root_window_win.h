#ifndef SRC_BROWSER_ROOT_WINDOW_WIN_H_
#define SRC_BROWSER_ROOT_WINDOW_WIN_H_

#include <QMetaObject>
#include <QPointer>

#include <map>
#include <memory>
#include <string>

#include "platform/cef/popup_features.h"
#include "src/browser/browser_window.h"
#include "src/browser/client_handler.h"
#include "src/browser/root_window.h"
#include "src/browser/util_win.h"
#include "src/browser/window_geometry.h"

class QScreen;
class QWebEngineProfile;
class QWidget;

namespace Corvane {

// A window's position and size from the requested bounds: a zero width or
// height takes the configured default size, x = y = 0 centres it on the
// screen. Sizes are in logical pixels (the request divided by |scale|).
struct WindowBounds {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
WindowBounds ComputeInitBounds(const RootWindowConfig& config, int default_width,
                               int default_height, int screen_width, int screen_height,
                               float scale);

// A popup's place from what its page asked for: each value only where the
// page set it, 0 elsewhere.
WindowBounds ComputePopupBounds(const platform::cef::PopupFeatures& features);
// A width or height of 0 or less: the window system picks the size.
bool IsEmptyBounds(const WindowBounds& bounds);

// The border (shadow) window around a main window at |main|: 5 pixels
// larger on every side.
WindowBounds ComputeBorderBounds(const WindowBounds& main);

// The shadow image beside the program ("image/bg.png" in its folder); empty
// when the file does not exist.
std::string DefualtBackGroundImagePath();

// The window config a page gives a new window (a JSON object; any other
// text, or a member of the wrong type, leaves the defaults).
struct WindowConfig {
  std::string window_name;
  bool pure = false;
  int parent_window_id = 0;  // 0: no parent
  int x_offset = 0;
  int y_offset = 0;
  uint32_t transparent_color = 0;  // 0xRRGGBB, 0: none
};
WindowConfig ParseWindowConfig(const std::string& text);

// The main window's title: the window name, else app.json's title, else the
// program's window class name.
std::string ComputeWindowTitle(const std::string& window_name, const std::string& window_title,
                               const std::string& class_name);

// Where Show(0) puts a window that was maximised: its scaled configured size
// |w| x |h| (at most the screen), centred on the screen |monitor|.
WindowBounds ComputeRecentredBounds(int w, int h, const ScreenRect& monitor);

// What Show(mode) does given the window's actual state: minimised and
// maximised are read from the window, so a later Show of the same mode still
// acts (a minimised window is restored by Show(0)).
enum class ShowAction { kNone, kNormal, kMinimize, kMaximize, kFullScreen };
ShowAction DecideShowAction(int mode, bool minimized, bool maximized, bool full_screen);

// A top-level window with one browser, frameless unless it is a popup with
// a native frame. A window that is not "pure" shows the loading or starting
// page while the local pages are checked and copied. A window
// config with "parent_window_id" makes a child window: a tool window at the
// parent's origin plus "x", "y" that moves with its parent. A popup's
// browser exists before its window: InitForPopup parks the view in the
// temporary window, and the window is made around it once the browser is
// reported created.
class RootWindowWin : public RootWindow,
                      public BrowserWindow::Delegate,
                      public std::enable_shared_from_this<RootWindowWin> {
 public:
  RootWindowWin(RootWindow::Delegate* delegate, ClientHandler::Services services);
  ~RootWindowWin() override;

  void Init(const RootWindowConfig& config);
  // Prepares the window for a popup that its opener's page asked for; |info|
  // receives the page to load the popup into and its handler. With
  // |native_frame| the window keeps its system frame and gets no border
  // window.
  void InitForPopup(const platform::cef::PopupFeatures& features, PopupBrowserInfo* info,
                    bool native_frame);

  // RootWindow
  void Show(int mode) override;
  void Hide() override;
  void SetBounds(int x, int y, int width, int height) override;
  int GetBrowserId() const override;
  QWidget* GetWindowHandle() const override;
  void AttachChildWindow(QWidget* child, const ChildWindowInfo& info) override;
  std::string GetWindowName() const override { return config_.window_name; }
  std::string GetWindowTitle() const override;
  void OnUpgradeNotice(const UpgradeNotice& notice) override;
  QWidget* GetBrowserView() const override;
  int GetScaledWidth() const override;
  int GetScaledHeight() const override;
  void BringToTop() override;
  void Close(bool force) override;
  void OnPageGeometryRequested(int x, int y, int width, int height) override;
  void OnPageClosed() override;
  platform::cef::PointerCursor OnPagePointerEvent(const platform::cef::PointerEvent& event) override;

  // BrowserWindow::Delegate
  void SetWindowMode(int show_mode) override;
  void SetWindowSize(int x, int y, int width, int height, int mode) override;
  void SetWindowSizeLimit(int min_width, int min_height, int max_width, int max_height) override;
  void SetUpgradeCheckCallback(std::shared_ptr<CallMethodImpl> reply) override;
  void SetWindowTop(bool is_top, bool is_disable_min) override;
  void GetWindowInformation(std::shared_ptr<CallMethodImpl> reply) override;
  void ControlWindowClose(std::shared_ptr<CallMethodImpl> reply, bool js_control) override;

  // A close request reached the window: false keeps it open (the page
  // controls the close and was told).
  bool OnCloseRequested();
  // The widget's close: the browser closes first, then the window.
  void OnWindowClosed();
  // The main window moved, resized or changed state: the border window and
  // the attached child windows follow it.
  void OnMainWindowGeometryChanged();

 private:
  class Widget;
  class BorderWindow;

  struct AttachedWindow {
    QPointer<QWidget> window;
    ChildWindowInfo info;
  };

  // The loading or starting page over a window that is not pure, while the
  // main page waits for the local pages' check and copy.
  void CreateBrowserWindow();
  // Runs the local pages' check and copy once per process on the FILE
  // thread, then CreateMainPageInner on the UI thread.
  void CreateMainPage();
  // Opens the main page, or the error page for a non-zero |error_code|.
  void CreateMainPageInner(int error_code);
  // The main browser has loaded: the loading page goes, the main page shows.
  void OnBrowserLoaded();
  void SendResInitProcess(int progress);
  // "SystemLocalTimeChange" with the report manager's new server time
  // difference; from any thread (it moves itself to the UI thread).
  void SendSystemLocalTimeChangeMsg(const std::string& difference);
  // "WindowMinimizeStatus": 0 as the window is minimised, 1 as it comes back.
  void SendWindowMinimizeStatus(int status);
  // The main window's state changed; |was_minimized| is the state before.
  void OnMainWindowStateChanged(bool was_minimized);
  // A host event to the page of |window|, extension id "framework".
  static void SendFrameworkEvent(BrowserWindow* window, const std::string& event,
                                 const std::string& data);
  // Starts the updater's upgrade run from the IO thread, then closes the
  // window (forced) when |close_window| is set or the run started.
  void StartUpgrade(bool close_window, const std::string& tid);
  void ReplyWindowId();
  void OnBrowserCreated();
  void CreateRootWindow();
  BrowserWindow::Events MakeBrowserEvents();
  void MoveAttachedWindows();
  // Window pixels per logical pixel of the window's screen.
  float CoordinateScale() const;

  // The window's screen: Qt's screen signals stand for the display and scale
  // messages of the window system.
  ScreenRect MainWindowRect() const;
  void WatchScreen();
  void WatchScreenSignals();
  // The window moved to another screen, or its screen's scale changed.
  void OnScreenScaleOrMonitorChanged();
  // Its screen's resolution changed.
  void OnScreenResolutionChanged();
  // 0: no screen; 1: the screen's size is as before; 2: it changed.
  int IsChangeScreenRst(const ScreenRect& rect);
  // 0: no screen; 2: the screen the window was on; 3: another one.
  int IsChangeScreenDpi(const ScreenRect& rect);
  // The window on a screen of another scale: the configured size at that
  // scale, within the screen, and the page zoomed to fit.
  void OnDpiChanged(const ScreenRect& suggested);
  void OnDisplayChange(const ScreenRect& rect);
  // "ScreenInfoChange": the size of the screen nearest to |rect| and its
  // scale factor in percent.
  void SendScreenInfoChangedMsg(const ScreenRect& rect);

  // The borderless window's own frame: where a point of the page lies (and
  // the drag rule of a maximised window), and a press on the border band
  // that starts a resize.
  int WindowMode() const;
  SizeLimits CurrentLimits() const;
  int OnHitTest(const platform::cef::PointerEvent& event, ResizeCursor* cursor);
  void StartSystemResize(const platform::cef::PointerEvent& event);
  // Where no window manager resizes the window, it follows the mouse itself.
  void FollowManualResize(const platform::cef::PointerEvent& event);
  // "WindowModeChange" {"window_mode": 0}.
  void SendWindowChangeNormalMsg();
  // One of the "Pointer…" events, for the teacher edition only.
  void SendPointerEvent(const std::string& name, int x, int y, int width, int height);

  RootWindow::Delegate* delegate_;
  ClientHandler::Services services_;
  // Before the browser window: the profile outlives the page loaded in it.
  std::shared_ptr<QWebEngineProfile> profile_;
  Widget* widget_ = nullptr;
  // Only while a shadow image exists: without one there is nothing to draw.
  BorderWindow* border_window_ = nullptr;
  std::unique_ptr<BrowserWindow> browser_window_;
  // The loading or starting page, until the main page has loaded.
  std::unique_ptr<BrowserWindow> loading_window_;
  std::shared_ptr<CallMethodImpl> window_id_reply_;
  std::shared_ptr<CallMethodImpl> upgrade_check_reply_;
  WindowConfig config_;
  QPointer<QWidget> parent_window_;
  std::map<QWidget*, AttachedWindow> attached_windows_;
  WindowBounds bounds_;
  // The configured size in logical pixels; Show(0) after a maximise restores it.
  int width_ = 0;
  int height_ = 0;
  // The scale factor Init divided the requested bounds by.
  float scale_factor_ = 1.0f;
  // The screen that held the window when it was made, its size and the
  // scale factor × 100, against which display and scale changes are seen.
  QPointer<QScreen> last_monitor_;
  int screen_width_ = 0;
  int screen_height_ = 0;
  int dpi_percent_ = 100;
  // Show(2) or Show(3) made the window fill its screen; Show(0) restores it.
  bool was_maximised_ = false;
  // The page asked to stay on top with the keyboard locked.
  bool topmost_lock_ = false;
  // The primary screen was landscape at the last display change.
  bool landscape_ = true;
  // The last hit-test code of a mouse move over the page.
  int last_hit_test_ = HTCAPTION;
  // A resize the window makes itself: the edges (Qt::Edges) that follow the
  // mouse from |resize_from_| (screen), and the geometry it started at.
  int manual_resize_edges_ = 0;
  int resize_from_x_ = 0;
  int resize_from_y_ = 0;
  WindowBounds resize_start_;
  QMetaObject::Connection screen_geometry_connection_;
  QMetaObject::Connection screen_dpi_connection_;
  bool was_full_screen_ = false;
  bool is_popup_ = false;
  bool native_frame_ = false;
  bool destroyed_ = false;
  // The page answers close requests itself while it controls the close; a
  // forced Close still closes.
  bool close_controlled_ = false;
  bool force_close_ = false;
  std::shared_ptr<CallMethodImpl> close_reply_;
  // The report manager's server-time callback of this window, removed with
  // the window (0: none registered).
  ReportManager* server_time_reports_ = nullptr;
  int server_time_callback_id_ = 0;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_ROOT_WINDOW_WIN_H_
