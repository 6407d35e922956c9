#include "src/browser/root_window_win.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPainter>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <json/json.h>

#include <filesystem>
#include <system_error>

#include "platform/base/json.h"
#include "src/browser/browser_window.h"
#include "src/browser/call_method_impl.h"
#include "src/browser/client_context.h"
#include "src/browser/em_functions.h"
#include "src/browser/main_message_loop.h"
#include "src/browser/root_window_manager.h"
#include "src/browser/shadow_painter.h"
#include "src/browser/temp_window_win.h"
#include "src/browser/util_win.h"
#include "src/logging/logging.h"

namespace Corvane {

WindowBounds ComputeInitBounds(const RootWindowConfig& config, int default_width,
                               int default_height, int screen_width, int screen_height,
                               float scale) {
  if (!(scale > 0))
    scale = 1.0f;
  WindowBounds bounds;
  bounds.x = static_cast<int>(config.x / scale);
  bounds.y = static_cast<int>(config.y / scale);
  bounds.width = static_cast<int>(config.width / scale);
  bounds.height = static_cast<int>(config.height / scale);
  if (bounds.width == 0 || bounds.height == 0) {
    bounds.width = default_width;
    bounds.height = default_height;
  }
  if (bounds.x == 0 && bounds.y == 0) {
    bounds.x = static_cast<int>((screen_width / scale - bounds.width) * 0.5);
    bounds.y = static_cast<int>((screen_height / scale - bounds.height) * 0.5);
  }
  return bounds;
}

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

WindowBounds ComputeBorderBounds(const WindowBounds& main) {
  WindowBounds border;
  border.x = main.x - 5;
  border.y = main.y - 5;
  border.width = main.width + 10;
  border.height = main.height + 10;
  return border;
}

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

class RootWindowWin::Widget : public QWidget {
 public:
  explicit Widget(RootWindowWin* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override {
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
    if (owner_ && event->type() == QEvent::WindowStateChange)
      owner_->OnMainWindowGeometryChanged();
  }

 private:
  RootWindowWin* owner_;
};

// A frameless, translucent window that never takes focus or input, drawn
// from the shadow painter's canvas scaled to its size.
class RootWindowWin::BorderWindow : public QWidget {
 public:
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
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    if (!painter_.canvas().isNull())
      painter.drawImage(rect(), painter_.canvas());
  }

 private:
  ShadowPainter painter_;
  QSize drawn_size_;
};

RootWindowWin::RootWindowWin(RootWindow::Delegate* delegate, QWebEngineProfile* profile,
                             ClientHandler::Services services)
    : delegate_(delegate), profile_(profile), services_(services) {}

RootWindowWin::~RootWindowWin() {
  delete border_window_;
  browser_window_.reset();
  if (widget_) {
    widget_->Detach();
    widget_->deleteLater();
  }
}

void RootWindowWin::Init(const RootWindowConfig& config) {
  ClientContext* context = services_.context;
  Json::Value window_config;
  if (!config.extra_params.empty()) {
    // A window configuration that is not an object is ignored.
    if (!platform::base::ParseJsonObject(config.extra_params, &window_config))
      window_config = Json::Value(Json::objectValue);
  }
  if (window_config["window_name"].isString())
    window_name_ = window_config["window_name"].asString();

  QScreen* screen = QGuiApplication::primaryScreen();
  const QSize screen_size = screen ? screen->size() : QSize(1280, 800);
  bounds_ = ComputeInitBounds(
      config, context && context->default_width > 0 ? context->default_width : 1280,
      context && context->default_height > 0 ? context->default_height : 800,
      screen_size.width(), screen_size.height(), 1.0f);
  window_id_reply_ = config.reply;
  browser_window_ = std::make_unique<BrowserWindow>(profile_, config.url, this, services_,
                                                    MakeBrowserEvents());
  CreateRootWindow();
}

void RootWindowWin::InitForPopup(const platform::cef::PopupFeatures& features,
                                 PopupBrowserInfo* info, bool native_frame) {
  is_popup_ = true;
  native_frame_ = native_frame;
  bounds_ = ComputePopupBounds(features);
  browser_window_ = std::make_unique<BrowserWindow>(profile_, std::string(), this, services_,
                                                    MakeBrowserEvents());
  QWidget* temp_window = TempWindowWin::GetWindowHandle();
  if (!temp_window)
    LOG(ERROR) << "[RootWindowWin::InitForPopup] no temporary window; the popup waits unparented";
  browser_window_->GetPopupBrowserInfo(temp_window, info);
}

BrowserWindow::Events RootWindowWin::MakeBrowserEvents() {
  BrowserWindow::Events events;
  events.created = [this] { OnBrowserCreated(); };
  events.load_end = [this](bool) { ReplyWindowId(); };
  return events;
}

void RootWindowWin::OnBrowserCreated() {
  // A popup's browser came first; its window is made around it now.
  if (is_popup_ && !widget_ && !destroyed_)
    CreateRootWindow();
}

void RootWindowWin::CreateRootWindow() {
  ClientContext* context = services_.context;
  widget_ = new Widget(this);
  widget_->setAttribute(Qt::WA_DeleteOnClose, false);
  std::string title = window_name_;
  if (title.empty() && context)
    title = context->window_title;
  if (title.empty())
    title = "marovel";
  widget_->setWindowTitle(QString::fromStdString(title));
  const bool read_back_size = IsEmptyBounds(bounds_);
  if (read_back_size) {
    // The window system picks the place and size, read back once shown.
    widget_->resize(widget_->sizeHint().expandedTo(QSize(320, 240)));
  } else {
    widget_->setGeometry(bounds_.x, bounds_.y, bounds_.width, bounds_.height);
  }
  auto* layout = new QVBoxLayout(widget_);
  layout->setContentsMargins(0, 0, 0, 0);
  if (is_popup_) {
    const QRect client = widget_->contentsRect();
    browser_window_->ShowPopup(widget_, client.x(), client.y(), client.width(), client.height());
  } else {
    browser_window_->CreateBrowser(widget_);
  }
  if (QWidget* view = browser_window_->GetWindowHandle())
    layout->addWidget(view);
  const std::string shadow_image = native_frame_ ? std::string() : DefualtBackGroundImagePath();
  if (!shadow_image.empty())
    border_window_ = new BorderWindow(shadow_image);
  widget_->show();
  if (read_back_size) {
    bounds_.x = widget_->x();
    bounds_.y = widget_->y();
    bounds_.width = widget_->width();
    bounds_.height = widget_->height();
  }
  OnMainWindowGeometryChanged();
}

void RootWindowWin::OnMainWindowGeometryChanged() {
  if (!border_window_ || !widget_)
    return;
  const bool visible = widget_->isVisible() && !widget_->isMinimized();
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
  std::shared_ptr<CallMethodImpl> reply = std::move(window_id_reply_);
  Json::Value answer(Json::objectValue);
  answer["window_id"] = services_.window_manager->GetWindowIdForBrowser(GetBrowserId());
  const std::string text = StyledJson(answer);
  reply->OnSucceed(text.c_str(), static_cast<int>(text.size()));
}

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

void RootWindowWin::Close(bool force) {
  MainMessageLoop* loop = MainMessageLoop::Get();
  if (loop && !loop->RunsTasksOnCurrentThread()) {
    std::shared_ptr<RootWindowWin> self = shared_from_this();
    loop->PostTask([self, force] { self->Close(force); });
    return;
  }
  LOG(INFO) << "[RootWindowWin::Close] ForceClose: " << force;
  if (widget_)
    widget_->close();
  else
    OnWindowClosed();  // a popup whose window is not made yet
}

void RootWindowWin::OnWindowClosed() {
  if (destroyed_)
    return;
  destroyed_ = true;
  std::shared_ptr<RootWindowWin> self = shared_from_this();
  // The browser closes first, then the window; the manager may drop its
  // reference during the notice, so this one keeps the object alive.
  MainMessageLoop::Get()->PostTask([self] {
    LOG(INFO) << "[RootWindowWin::OnClose] close browser";
    self->browser_window_.reset();
    if (self->border_window_) {
      delete self->border_window_;
      self->border_window_ = nullptr;
      LOG(INFO) << "[RootWindowWin::NotifyDestroyedIfDone] destroy border_window";
    }
    if (self->widget_) {
      self->widget_->Detach();
      self->widget_->hide();
      self->widget_->deleteLater();
      self->widget_ = nullptr;
    }
    self->delegate_->OnRootWindowDestroyed(self.get());
  });
}

void RootWindowWin::SetWindowMode(int show_mode) {
  if (!widget_)
    return;
  const Qt::WindowStates state = widget_->windowState();
  switch (DecideShowAction(show_mode, state & Qt::WindowMinimized, state & Qt::WindowMaximized,
                           state & Qt::WindowFullScreen)) {
    case ShowAction::kNone:
      break;
    case ShowAction::kNormal:
      widget_->showNormal();
      break;
    case ShowAction::kMinimize:
      widget_->showMinimized();
      break;
    case ShowAction::kMaximize:
      widget_->showMaximized();
      break;
    case ShowAction::kFullScreen:
      widget_->showFullScreen();
      break;
  }
}

void RootWindowWin::SetWindowSize(int x, int y, int width, int height, int mode) {
  LOG(INFO) << "[RootWindowWin::SetWindowSize] x = " << x << ", y = " << y
            << ", width = " << width << ", height = " << height << ", mode = " << mode;
}

void RootWindowWin::SetWindowSizeLimit(int min_width, int min_height, int max_width,
                                       int max_height) {
  LOG(INFO) << "[RootWindowWin::SetWindowSizeLimit] min_width = " << min_width
            << ", min_height = " << min_height << ", max_width = " << max_width
            << ", max_height = " << max_height;
}

void RootWindowWin::SetUpgradeCheckCallback(std::shared_ptr<CallMethodImpl> reply) {
  upgrade_check_reply_ = std::move(reply);
}

}  // namespace Corvane
