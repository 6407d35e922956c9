/*
 * Runs one browser window from its configuration to its teardown. An ordinary window computes its
 * bounds in Init and builds its widget at once, while a popup starts with a browser and gets its
 * widget when that browser reports itself created. The inner widget forwards moves, resizes, state
 * changes and closes to its owner, which keeps attached child windows and the shadow in step.
 * Closing marks the window destroyed, then a posted task releases the browser, the profile and the
 * widgets in that order and tells the delegate last.
 */
#include "src/browser/root_window_win.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPainter>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QVBoxLayout>
#include <QWidget>

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/base/json.h"
#include "platform/cef/task_runner.h"
#include "src/browser/browser_window.h"
#include "src/browser/call_method_impl.h"
#include "src/browser/client_context.h"
#include "src/browser/em_functions.h"
#include "src/browser/main_message_loop.h"
#include "src/browser/root_window_manager.h"
#include "platform/dui/shadow_painter.h"
#include "src/browser/temp_window_win.h"
#include "src/browser/util_win.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"

namespace Corvane {

// Turns configured pixels into units divided by the scale, which CreateRootWindow multiplies back.
// At scale 1.25, a 1600x900 window becomes 1280x720; with no position given on a 1920x1080 screen,
// it lands at (1536 - 1280) / 2 = 128 and (864 - 720) / 2 = 72.
WindowBounds ComputeInitBounds(const RootWindowConfig& config, int default_width,
                               int default_height, int screen_width, int screen_height,
                               float scale) {
  // Written as a negation so that NaN is caught along with zero and negative scales.
  if (!(scale > 0))
    scale = 1.0f;
  WindowBounds bounds;
  bounds.x = static_cast<int>(config.x / scale);
  bounds.y = static_cast<int>(config.y / scale);
  bounds.width = static_cast<int>(config.width / scale);
  bounds.height = static_cast<int>(config.height / scale);
  // One missing dimension replaces both, so a configured width is not combined with a default
  // height. The defaults are taken as they are, without dividing by the scale.
  if (bounds.width == 0 || bounds.height == 0) {
    bounds.width = default_width;
    bounds.height = default_height;
  }
  // A position of 0,0 stands for "not given" and centres the window. The test follows the
  // division, so x = 1 at scale 2 also truncates to 0.
  if (bounds.x == 0 && bounds.y == 0) {
    bounds.x = static_cast<int>((screen_width / scale - bounds.width) * 0.5);
    bounds.y = static_cast<int>((screen_height / scale - bounds.height) * 0.5);
  }
  return bounds;
}

// Features the page did not set keep the defaults of WindowBounds. If the size ends up empty,
// CreateRootWindow lets the window system choose.
WindowBounds ComputePopupBounds(const platform::cef::PopupFeatures& features) {
  WindowBounds bounds;
  if (features.x_set)
    bounds.x = features.x;
  if (features.y_set)
    bounds.y = features.y;
  if (features.width_set)
    bounds.width = features.width;
  if (features.height_set)
    bounds.height = features.height;
  return bounds;
}

bool IsEmptyBounds(const WindowBounds& bounds) {
  return bounds.width <= 0 || bounds.height <= 0;
}

// The shadow reaches 5 units past each edge, hence 10 more in each dimension: a window at 100,100
// of 800x600 gives 95,95 and 810x610.
WindowBounds ComputeBorderBounds(const WindowBounds& main) {
  WindowBounds border;
  border.x = main.x - 5;
  border.y = main.y - 5;
  border.width = main.width + 10;
  border.height = main.height + 10;
  return border;
}

// An empty result means no shadow window is made. A file that is merely absent gives it silently;
// a failed lookup is logged first, and the error_code overload reports it without throwing.
std::string DefualtBackGroundImagePath() {
  const std::string path = GetExeDir() + "/image/bg.png";
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error) {
    LOG(ERROR) << "[RootWindowWin::DefualtBackGroundImagePath] Failed, current_path = " << path
               << ", error_code = " << error.value() << ", msg = " << error.message();
    return std::string();
  }
  return exists ? path : std::string();
}

// Every key is optional, and a value of the wrong type leaves its default in place. Empty or
// unparsable text gives a default configuration.
WindowConfig ParseWindowConfig(const std::string& text) {
  WindowConfig config;
  Json::Value root;
  if (text.empty() || !platform::base::ParseJsonObject(text, &root))
    return config;
  if (root["x"].isInt())
    config.x_offset = root["x"].asInt();
  if (root["y"].isInt())
    config.y_offset = root["y"].asInt();
  if (root["pure"].isBool())
    config.pure = root["pure"].asBool();
  if (root["window_name"].isString())
    config.window_name = root["window_name"].asString();
  if (root["transparent_color"].isString()) {
    // The whole text must be hexadecimal and fit 24 bits. "FF8000" is taken, "#FF8000" fails at
    // its first character, and "1FFFFFF" is too large. The test for an empty string is needed
    // because strtoul leaves end on its terminator, which would pass as a full parse.
    const std::string colour = root["transparent_color"].asString();
    char* end = nullptr;
    const unsigned long value = std::strtoul(colour.c_str(), &end, 16);
    if (!colour.empty() && end && *end == '\0' && value <= 0xFFFFFFul)
      config.transparent_color = static_cast<uint32_t>(value);
  }
  // This comes after "pure" is read, so naming a parent window overrides a "pure" of false.
  if (root["parent_window_id"].isInt()) {
    config.parent_window_id = root["parent_window_id"].asInt();
    config.pure = true;
  }
  return config;
}

// The window's own name wins over the client's title, and the class name is the last resort.
// CreateRootWindow and GetWindowTitle both use this order, which keeps the shown and the reported
// title alike.
std::string ComputeWindowTitle(const std::string& window_name, const std::string& window_title,
                               const std::string& class_name) {
  if (!window_name.empty())
    return window_name;
  if (!window_title.empty())
    return window_title;
  return class_name;
}

// A 1280x800 window on a 1920x1080 monitor that starts at x = 1920 goes to 1920 + 320 = 2240 and 0
// + 140 = 140. A window larger than the monitor starts at the monitor's edge and is cut to its
// size.
WindowBounds ComputeRecentredBounds(int w, int h, const ScreenRect& monitor) {
  WindowBounds bounds;
  bounds.x = monitor.x + std::max(0, (monitor.width - w) / 2);
  bounds.y = monitor.y + std::max(0, (monitor.height - h) / 2);
  bounds.width = std::min(w, monitor.width);
  bounds.height = std::min(h, monitor.height);
  return bounds;
}

// A mode that is already in effect gives kNone, except that a maximised or full-screen window that
// is also minimised still has to be shown again. Mode 0 leaves a plain window alone, while other
// unlisted values give kNormal even then.
ShowAction DecideShowAction(int mode, bool minimized, bool maximized, bool full_screen) {
  switch (mode) {
    case 1:
      return minimized ? ShowAction::kNone : ShowAction::kMinimize;
    case 2:
      return maximized && !minimized ? ShowAction::kNone : ShowAction::kMaximize;
    case 3:
      return full_screen && !minimized ? ShowAction::kNone : ShowAction::kFullScreen;
    default:
      return minimized || maximized || full_screen ? ShowAction::kNormal
                                                   : (mode == 0 ? ShowAction::kNone
                                                                : ShowAction::kNormal);
  }
}

// The owner is a plain pointer, and deleteLater lets the widget outlive it. Detach() has to run
// before the owner goes, and each handler tests the pointer.
class RootWindowWin::Widget : public QWidget {
 public:
  explicit Widget(RootWindowWin* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  // A refusal from the owner ignores the event, and the window stays open. An accepted close only
  // hides the widget, because WA_DeleteOnClose is off; the task posted by OnWindowClosed deletes
  // it.
  void closeEvent(QCloseEvent* event) override {
    if (owner_ && !owner_->OnCloseRequested()) {
      event->ignore();
      return;
    }
    event->accept();
    if (owner_)
      owner_->OnWindowClosed();
  }
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    if (owner_)
      owner_->OnMainWindowGeometryChanged();
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (owner_)
      owner_->OnMainWindowGeometryChanged();
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // The type test makes the cast below valid, since changeEvent also receives other kinds of
    // change. The old state is passed on so that the owner can tell a minimise or restore from the
    // rest.
    if (owner_ && event->type() == QEvent::WindowStateChange) {
      const auto* change = static_cast<QWindowStateChangeEvent*>(event);
      owner_->OnMainWindowStateChanged((change->oldState() & Qt::WindowMinimized) != 0);
    }
  }

 private:
  RootWindowWin* owner_;
};

// A frameless, translucent window that never takes focus or input, drawn
// from the shadow painter's canvas scaled to its size.
class RootWindowWin::BorderWindow : public QWidget {
 public:
  // It has no Qt parent, so nothing deletes it along with the main widget: the close task or the
  // owner's destructor has to.
  explicit BorderWindow(const std::string& image_path)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                             Qt::WindowDoesNotAcceptFocus),
        painter_(image_path) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle("border_shadow");
  }

  void Follow(const QRect& main, bool visible) {
    WindowBounds bounds;
    bounds.x = main.x();
    bounds.y = main.y();
    bounds.width = main.width();
    bounds.height = main.height();
    const WindowBounds border = ComputeBorderBounds(bounds);
    setGeometry(border.x, border.y, border.width, border.height);
    // The shadow is rendered again only when the size changes; a plain move reuses the canvas.
    if (drawn_size_ != size()) {
      drawn_size_ = size();
      painter_.Resize(drawn_size_.width(), drawn_size_.height());
    }
    setVisible(visible);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Source mode overwrites pixels. With the default blending, a transparent fill would change
    // nothing and the old shadow would show through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    if (!painter_.canvas().isNull())
      painter.drawImage(rect(), painter_.canvas());
  }

 private:
  platform::dui::ShadowPainter painter_;
  QSize drawn_size_;
};

RootWindowWin::RootWindowWin(RootWindow::Delegate* delegate, ClientHandler::Services services)
    : delegate_(delegate), services_(services) {}

RootWindowWin::~RootWindowWin() {
  // Once removed, the report manager calls this window no more.
  if (server_time_reports_ && server_time_callback_id_)
    server_time_reports_->RemoveRequestServertimecallback(server_time_callback_id_);
  // After a normal close the posted task has already cleared these members, and the steps do
  // nothing. They matter when the object goes without one.
  delete border_window_;
  browser_window_.reset();
  profile_.reset();
  if (widget_) {
    // Detaching first keeps late events from reaching a destroyed owner, and deleteLater allows
    // for the widget still being inside one of its own handlers.
    widget_->Detach();
    widget_->deleteLater();
  }
}

// With a screen factor of 1.5 and a Qt pixel ratio of 1.5 the result is 1. With a ratio of 1 it is
// 1.5.
float RootWindowWin::CoordinateScale() const {
  // Qt already scales windows by its device pixel ratio; what is left of the
  // screen's factor is what window coordinates are multiplied by.
  QWidget* window = widget_;
  const float factor = GetWindowScaleFactor(window);
  // Init asks before the widget exists, so the primary screen stands in for the window's own.
  const qreal ratio = window ? window->devicePixelRatioF()
                             : (QGuiApplication::primaryScreen()
                                    ? QGuiApplication::primaryScreen()->devicePixelRatio()
                                    : 1.0);
  return ratio > 0 ? static_cast<float>(factor / ratio) : factor;
}

void RootWindowWin::Init(const RootWindowConfig& config) {
  ClientContext* context = services_.context;
  // The orientation is reset before the screen size is read below, because the bounds are centred
  // on that size.
  if (!IsScreenLandscape() && context && !context->support_portrait) {
    const int result = ResetDisplayOrientation();
    if (result != 0) {
      LOG(ERROR) << "[RootWindowWin::Init] RotateToLandscape failed, error code = " << result;
    }
  }
  scale_factor_ = CoordinateScale();
  QScreen* screen = QGuiApplication::primaryScreen();
  const QSize screen_size = screen ? screen->size() : QSize(1280, 800);
  bounds_ = ComputeInitBounds(
      config, context && context->default_width > 0 ? context->default_width : 1280,
      context && context->default_height > 0 ? context->default_height : 800,
      screen_size.width(), screen_size.height(), scale_factor_);
  width_ = bounds_.width;
  height_ = bounds_.height;
  // CreateRootWindow reads the parent, the offsets and the name from config_, so the parsing has
  // to come before it.
  config_ = ParseWindowConfig(config.extra_params);
  // The reply is held back until the page's load ends; ReplyWindowId then answers it.
  window_id_reply_ = config.reply;
  // Each new server time difference (a clock change) becomes an event to the
  // page. The callback runs under the report manager's lock, which the
  // destructor's removal takes, so it never outlives the window.
  server_time_reports_ = services_.reports ? services_.reports : ReportManager::ExistingInstance();
  // The id test keeps a second call from registering another callback, since the destructor
  // removes just the one it remembers.
  if (server_time_reports_ && !server_time_callback_id_) {
    server_time_callback_id_ = server_time_reports_->AddRequestServertimecallback(
        [this](const std::string& difference) { SendSystemLocalTimeChangeMsg(difference); });
  }
  browser_window_ =
      std::make_unique<BrowserWindow>(config.url, this, services_, MakeBrowserEvents());
  CreateRootWindow();
}

// The browser comes before its window here and waits under the temporary window. OnBrowserCreated
// then builds the real one, using the bounds and frame choice stored here.
void RootWindowWin::InitForPopup(const platform::cef::PopupFeatures& features,
                                 PopupBrowserInfo* info, bool native_frame) {
  is_popup_ = true;
  native_frame_ = native_frame;
  bounds_ = ComputePopupBounds(features);
  browser_window_ =
      std::make_unique<BrowserWindow>(std::string(), this, services_, MakeBrowserEvents());
  QWidget* temp_window = TempWindowWin::GetWindowHandle();
  if (!temp_window)
    LOG(ERROR) << "[RootWindowWin::InitForPopup] no temporary window; the popup waits unparented";
  profile_ = delegate_->GetRequestContext(this);
  browser_window_->GetPopupBrowserInfo(temp_window, info, profile_.get());
}

// The handlers capture a plain this, which relies on the root window owning the browser window and
// releasing it in its destructor. The flag passed to load_end is ignored, so the window id is
// answered either way.
BrowserWindow::Events RootWindowWin::MakeBrowserEvents() {
  BrowserWindow::Events events;
  events.created = [this] { OnBrowserCreated(); };
  events.load_end = [this](bool) {
    ReplyWindowId();
    OnBrowserLoaded();
  };
  return events;
}

// The widget test prevents a second window, and destroyed_ covers a popup that was closed before
// its browser arrived.
void RootWindowWin::OnBrowserCreated() {
  // A popup's browser came first; its window is made around it now.
  if (is_popup_ && !widget_ && !destroyed_)
    CreateRootWindow();
}

// The order matters: the browser view goes into the layout before the window is shown, while the
// screen figures and signals come after, when the native window exists.
void RootWindowWin::CreateRootWindow() {
  ClientContext* context = services_.context;
  // The lookup can leave parent_window_ null. The code below tests that pointer and not the id, so
  // such a window is built as an independent one.
  if (config_.parent_window_id != 0 && services_.window_manager) {
    parent_window_ =
        services_.window_manager->GetWindowHandleFromWindowId(config_.parent_window_id);
  }
  Qt::WindowFlags flags = Qt::Window;
  if (!native_frame_)
    flags |= Qt::FramelessWindowHint;
  // A child window gets no taskbar entry of its own.
  if (parent_window_)
    flags |= Qt::Tool;
  widget_ = new Widget(this);
  widget_->setWindowFlags(flags);
  widget_->setAttribute(Qt::WA_DeleteOnClose, false);
  const uint32_t background = context ? context->background_color : 0xFFFFFFFFu;
  QPalette palette = widget_->palette();
  // The mask drops the alpha byte, and fromRgb yields an opaque colour. The fallback 0xFFFFFFFF
  // gives white.
  palette.setColor(QPalette::Window, QColor::fromRgb(background & 0x00FFFFFFu));
  widget_->setPalette(palette);
  widget_->setAutoFillBackground(true);
  const std::string title = ComputeWindowTitle(
      config_.window_name, context ? context->window_title : std::string(), LoadWindowClassName());
  widget_->setWindowTitle(QString::fromStdString(title));
  const bool read_back_size = IsEmptyBounds(bounds_);
  WindowBounds place = bounds_;
  if (read_back_size) {
    // The window system picks the place and size, read back once shown.
    widget_->resize(widget_->sizeHint().expandedTo(QSize(320, 240)));
  } else {
    // This undoes the division in ComputeInitBounds: 128 and 72 at scale 1.25 become 160 and 90.
    if (scale_factor_ > 1) {
      place.x = static_cast<int>(place.x * scale_factor_);
      place.y = static_cast<int>(place.y * scale_factor_);
      place.width = static_cast<int>(place.width * scale_factor_);
      place.height = static_cast<int>(place.height * scale_factor_);
    }
    LOG(INFO) << "[RootWindowWin::CreateRootWindow] create window scale_factor: " << scale_factor_
              << ", x = " << place.x << ", y = " << place.y << ", width = " << place.width
              << ", height = " << place.height;
    // A child is placed relative to its parent, which overrides the position worked out above but
    // keeps the size. The offsets are added without scaling.
    if (parent_window_) {
      place.x = parent_window_->x() + config_.x_offset;
      place.y = parent_window_->y() + config_.y_offset;
    }
    widget_->setGeometry(place.x, place.y, place.width, place.height);
  }
  if (parent_window_) {
    if (config_.transparent_color != 0) {
      LOG(WARNING) << "[RootWindowWin::CreateRootWindow] transparent_color is not applied: "
                   << "the window system here has no colour keys";
    }
    // The manager needs no null test here, because the parent was found through it above.
    ChildWindowInfo info;
    info.x_offset = config_.x_offset;
    info.y_offset = config_.y_offset;
    services_.window_manager->AddChildWindowInfoToParentWindow(config_.parent_window_id, widget_,
                                                               info);
  }
  auto* layout = new QVBoxLayout(widget_);
  layout->setContentsMargins(0, 0, 0, 0);
  // A popup's existing browser is moved into the widget, while an ordinary window creates its
  // browser and main page now. Only the latter still needs its request context, which InitForPopup
  // has already fetched for a popup.
  if (is_popup_) {
    const QRect client = widget_->contentsRect();
    browser_window_->ShowPopup(widget_, client.x(), client.y(), client.width(), client.height());
    if (QWidget* view = browser_window_->GetWindowHandle())
      layout->addWidget(view);
  } else {
    profile_ = delegate_->GetRequestContext(this);
    CreateBrowserWindow();
    CreateMainPage();
  }
  // Windows with a native frame or a parent get no shadow.
  const std::string shadow_image =
      native_frame_ || parent_window_ ? std::string() : DefualtBackGroundImagePath();
  if (!shadow_image.empty())
    border_window_ = new BorderWindow(shadow_image);
  widget_->show();
  ScreenRect client;
  client.x = widget_->x();
  client.y = widget_->y();
  client.width = widget_->width();
  client.height = widget_->height();
  QScreen* monitor = nullptr;
  // These values are the baseline for the screen handlers. If the lookup fails, last_monitor_ is
  // not set here.
  if (GetMonitorSizeForRect(client, &monitor, &screen_width_, &screen_height_))
    last_monitor_ = monitor;
  dpi_percent_ = static_cast<int>(GetWindowScaleFactor(widget_) * 100);
  // This has to follow show(), because WatchScreen returns early while the widget has no QWindow.
  WatchScreen();
  if (read_back_size) {
    bounds_.x = widget_->x();
    bounds_.y = widget_->y();
    bounds_.width = widget_->width();
    bounds_.height = widget_->height();
  }
  // The shadow did not exist during the earlier geometry changes, so it gets its place here.
  OnMainWindowGeometryChanged();
}

void RootWindowWin::AttachChildWindow(QWidget* child, const ChildWindowInfo& info) {
  if (!child)
    return;
  // The child is the key, so attaching it again updates its offsets without adding a second entry.
  AttachedWindow& attached = attached_windows_[child];
  attached.window = child;
  attached.info = info;
  MoveAttachedWindows();
}

void RootWindowWin::MoveAttachedWindows() {
  if (!widget_)
    return;
  // An entry whose window pointer has become null is erased on the way. erase() returns the next
  // entry, which is why the loop header has no increment. With the parent at 100,50, offsets of
  // 20,30 put a child at 120,80.
  for (auto it = attached_windows_.begin(); it != attached_windows_.end();) {
    if (!it->second.window) {
      it = attached_windows_.erase(it);
      continue;
    }
    it->second.window->move(widget_->x() + it->second.info.x_offset,
                            widget_->y() + it->second.info.y_offset);
    ++it;
  }
}

QWidget* RootWindowWin::GetWindowHandle() const {
  return widget_;
}

QWidget* RootWindowWin::GetBrowserView() const {
  return browser_window_ ? browser_window_->GetWindowHandle() : nullptr;
}

// This scales the configured width, not the widget's present one, so Show() can restore the
// original size after a maximised state.
int RootWindowWin::GetScaledWidth() const {
  return static_cast<int>(width_ * CoordinateScale());
}

int RootWindowWin::GetScaledHeight() const {
  return static_cast<int>(height_ * CoordinateScale());
}

void RootWindowWin::Hide() {
  if (widget_)
    widget_->hide();
}

// The values are window coordinates and are applied without scaling. bounds_ keeps its old
// content.
void RootWindowWin::SetBounds(int x, int y, int width, int height) {
  if (widget_)
    widget_->setGeometry(x, y, width, height);
}

void RootWindowWin::OnPageGeometryRequested(int x, int y, int width, int height) {
  // Only a popup's page places its window; the classroom's windows are
  // placed by their configuration and EM.window.
  if (!is_popup_ || width <= 0 || height <= 0)
    return;
  // These are stored even while the popup has no widget, and CreateRootWindow uses them once it
  // builds one.
  bounds_.x = x;
  bounds_.y = y;
  bounds_.width = width;
  bounds_.height = height;
  if (widget_)
    widget_->setGeometry(x, y, width, height);
}

void RootWindowWin::OnPageClosed() {
  // The page's own close takes its browser, and with it the window, whatever
  // close control the page had set.
  Close(true);
}

// The page is told only when the minimised state flips: 0 on minimising, 1 on coming back. A
// change from normal to maximised just updates the attached windows.
void RootWindowWin::OnMainWindowStateChanged(bool was_minimized) {
  OnMainWindowGeometryChanged();
  const bool minimized = widget_ && widget_->isMinimized();
  if (minimized != was_minimized)
    SendWindowMinimizeStatus(minimized ? 0 : 1);
}

void RootWindowWin::SendWindowMinimizeStatus(int status) {
  Json::Value data(Json::objectValue);
  data["minimize_status"] = status;
  const std::string text = StyledJson(data);
  LOG(INFO) << "[RootWindowWin::SendWindowMinimizeStatus] Info: " << text;
  SendFrameworkEvent(browser_window_.get(), "WindowMinimizeStatus", text);
}

// On another thread the call posts itself to the UI thread with a strong reference, so the window
// lasts until the event is sent.
void RootWindowWin::SendSystemLocalTimeChangeMsg(const std::string& difference) {
  if (!platform::cef::CurrentlyOn(platform::cef::TID_UI)) {
    // A window going away has no reference left to take: the event is dropped.
    std::shared_ptr<RootWindowWin> self = weak_from_this().lock();
    if (self) {
      platform::cef::PostTask(platform::cef::TID_UI,
                              [self, difference] { self->SendSystemLocalTimeChangeMsg(difference); });
    }
    return;
  }
  Json::Value data(Json::objectValue);
  data["server_time_diff"] = difference;
  const std::string text = StyledJson(data);
  LOG(INFO) << "[RootWindowWin::SendSystemLocalTimeChangeMsg] System Info: " << text;
  SendFrameworkEvent(browser_window_.get(), "SystemLocalTimeChange", text);
}

void RootWindowWin::OnMainWindowGeometryChanged() {
  MoveAttachedWindows();
  if (!border_window_ || !widget_)
    return;
  // Qt still counts a minimised window as visible, so that state needs its own test or the shadow
  // would stay on screen alone.
  const bool visible = widget_->isVisible() && !widget_->isMinimized();
  // This is read before Follow(), which changes the shadow's visibility.
  const bool was_visible = border_window_->isVisible();
  border_window_->Follow(widget_->frameGeometry(), visible);
  // A window shown later is stacked on top: the shadow goes back under the
  // main window each time it appears.
  if (visible && !was_visible)
    widget_->raise();
}

void RootWindowWin::ReplyWindowId() {
  if (!window_id_reply_ || !services_.window_manager)
    return;
  // Moving the reply out empties the member, so a later load in the same window does not answer
  // the call twice.
  std::shared_ptr<CallMethodImpl> reply = std::move(window_id_reply_);
  Json::Value answer(Json::objectValue);
  answer["window_id"] = services_.window_manager->GetWindowIdForBrowser(GetBrowserId());
  const std::string text = StyledJson(answer);
  reply->OnSucceed(text.c_str(), static_cast<int>(text.size()));
}

// 0 stands for "no browser window".
int RootWindowWin::GetBrowserId() const {
  return browser_window_ ? browser_window_->browser_id() : 0;
}

void RootWindowWin::BringToTop() {
  if (!widget_)
    return;
  widget_->showNormal();
  widget_->raise();
  widget_->activateWindow();
}

// Off the main loop's thread the call posts itself there with a strong reference. On it, the
// widget's close event asks the owner for consent before OnWindowClosed runs.
void RootWindowWin::Close(bool force) {
  MainMessageLoop* loop = MainMessageLoop::Get();
  if (loop && !loop->RunsTasksOnCurrentThread()) {
    std::shared_ptr<RootWindowWin> self = shared_from_this();
    loop->PostTask([self, force] { self->Close(force); });
    return;
  }
  LOG(INFO) << "[RootWindowWin::Close] ForceClose: " << force;
  // Force is sticky: a forced request still holds if an ordinary close follows it.
  force_close_ = force_close_ || force;
  if (widget_)
    widget_->close();
  else
    OnWindowClosed();  // a popup whose window is not made yet
}

void RootWindowWin::OnWindowClosed() {
  // A browser that is closing already: the close under way finishes the job.
  if (destroyed_ || (browser_window_ && browser_window_->is_closing()))
    return;
  // This is set before the browser is told, so a close arriving during that call returns at the
  // test above.
  destroyed_ = true;
  if (browser_window_)
    browser_window_->OnBrowserClosing();
  std::shared_ptr<RootWindowWin> self = shared_from_this();
  // The browser closes first, then the window; the manager may drop its
  // reference during the notice, so this one keeps the object alive.
  MainMessageLoop::Get()->PostTask([self] {
    LOG(INFO) << "[RootWindowWin::OnClose] close browser";
    self->loading_window_.reset();
    self->browser_window_.reset();
    self->profile_.reset();
    if (self->border_window_) {
      delete self->border_window_;
      self->border_window_ = nullptr;
      LOG(INFO) << "[RootWindowWin::NotifyDestroyedIfDone] destroy border_window";
    }
    // The members are cleared as they are released, so the destructor finds nothing left to
    // delete.
    if (self->widget_) {
      self->widget_->Detach();
      self->widget_->hide();
      self->widget_->deleteLater();
      self->widget_ = nullptr;
    }
    // The delegate is told last, when the browser and widgets are already released.
    self->delegate_->OnRootWindowDestroyed(self.get());
  });
}

void RootWindowWin::SetWindowMode(int show_mode) {
  Show(show_mode);
}

void RootWindowWin::Show(int mode) {
  if (!widget_)
    return;
  const Qt::WindowStates state = widget_->windowState();
  // Sizing a window to its screen below ends Qt's maximised and full-screen
  // states, so the window remembers them itself.
  const bool maximised = (state & Qt::WindowMaximized) || was_maximised_;
  const bool full_screen = (state & Qt::WindowFullScreen) || was_full_screen_;
  // Full screen sets both remembered flags, so maximised is passed only without it. Otherwise mode
  // 2 would count a full-screen window as already maximised and do nothing.
  const ShowAction action =
      DecideShowAction(mode, state & Qt::WindowMinimized, maximised && !full_screen, full_screen);
  switch (action) {
    case ShowAction::kNone:
      break;
    case ShowAction::kNormal: {
      widget_->showNormal();
      was_maximised_ = false;
      was_full_screen_ = false;
      MonitorInfo monitor;
      // A window leaving a maximised state goes back to its configured size,
      // centred on its screen.
      if (maximised && GetWindowMonitorInfo(widget_, &monitor)) {
        // The size is the configured one, scaled to window coordinates and cut to the monitor if
        // it is larger.
        const WindowBounds place =
            ComputeRecentredBounds(GetScaledWidth(), GetScaledHeight(), monitor.monitor);
        LOG(INFO) << "[RootWindowWin::Show] recentre x = " << place.x << ", y = " << place.y
                  << ", width = " << place.width << ", height = " << place.height;
        widget_->setGeometry(place.x, place.y, place.width, place.height);
      }
      break;
    }
    case ShowAction::kMinimize:
      widget_->showMinimized();
      break;
    case ShowAction::kMaximize:
    case ShowAction::kFullScreen: {
      // The window fills its screen's work area (full screen: the whole
      // screen) also where no window manager does it.
      MonitorInfo monitor;
      const bool to_full_screen = action == ShowAction::kFullScreen;
      if (to_full_screen)
        widget_->showFullScreen();
      else
        widget_->showMaximized();
      // Full screen sets this too, so that returning to normal from it also restores the
      // configured size and centres the window.
      was_maximised_ = true;
      was_full_screen_ = to_full_screen;
      // Without monitor data the window keeps whatever size Qt's own call gave it.
      if (GetWindowMonitorInfo(widget_, &monitor)) {
        const ScreenRect& area = to_full_screen ? monitor.monitor : monitor.work;
        SetBounds(area.x, area.y, area.width, area.height);
      }
      break;
    }
  }
}

// One reply is held at a time. OnUpgradeNotice passes its address to HandleUpgradeNotice when the
// updater's notice arrives.
void RootWindowWin::SetUpgradeCheckCallback(std::shared_ptr<CallMethodImpl> reply) {
  upgrade_check_reply_ = std::move(reply);
}

}  // namespace Corvane
