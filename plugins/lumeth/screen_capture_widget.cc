/*
 * Builds the capture window and keeps its parts in step. SetUp makes the title bar and the
 * bordered label and has to run before the other operations, which use those children. Mouse
 * events of both children pass through eventFilter to OnMouse, which drags or stretches the
 * window. Dragging, full screen, maximising and placement all end in OnGeometryChanged, which fits
 * the camera and hands the new region to the SetScope hook. The full-screen and maximised states
 * are flags of this class, with the geometry to return to kept beside them.
 */
#include "plugins/lumeth/screen_capture_widget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

#include <json/json.h>

#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/camera_widget.h"
#include "plugins/lumeth/capture_captions.h"
#include "plugins/lumeth/capture_event.h"
#include "plugins/lumeth/capture_geometry.h"
#include "plugins/lumeth/extension_impl.h"
#include "plugins/lumeth/foreground_window.h"
#include "plugins/lumeth/media_stream_engine.h"

namespace lumeth {

namespace {

constexpr char kFont[] = "\"Microsoft YaHei UI\"";
constexpr char kFullOrNormal[] = "EXTENSIONSCREENFULLORNORMAL";
// The rate of the window's scope while the page has set none; once it has,
// the window's moves keep the page's.
constexpr int kWindowScopeRate = 15;

// Puts the font family between two pieces of a style sheet. |before| ends with a space because the
// family follows directly: "font: 16px " and ";" give font: 16px "Microsoft YaHei UI";.
QString WithFont(const char* before, const char* after = "") {
  return QString::fromLatin1(before) + QString::fromLatin1(kFont) + QString::fromLatin1(after);
}

QString LabelStyle(int border) {
  return QString("border-style: solid;border-width: %1px;border-color: #527dff").arg(border);
}

// A picture of the program folder; a missing one gives an empty icon.
QIcon Picture(const char* name, QSize* size = nullptr) {
  const QString path =
      QString::fromStdString(FolderOf(GetExePathAnsi())) + "image/screen_capture/" + name;
  // Read past the pixmap cache, which the close rule empties anyway.
  const QPixmap pixmap = QPixmap::fromImage(QImage(path));
  // Set before the null check, so a picture that cannot be read reports an empty size, and
  // SetPictureIcon then leaves the button's icon size alone.
  if (size)
    *size = pixmap.size();
  return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

// A null button is accepted because HideSizeList passes the camera size button in every window,
// and SetUp makes that button only when there is a camera.
void SetPictureIcon(QPushButton* button, const char* name, bool own_size) {
  if (!button)
    return;
  QSize size;
  button->setIcon(Picture(name, &size));
  if (own_size && !size.isEmpty())
    button->setIconSize(size);
}

QPushButton* AddButton(QWidget* parent, QHBoxLayout* bar, const char* object_name,
                       const char* caption) {
  auto* button = new QPushButton(Caption(caption), parent);
  button->setObjectName(object_name);
  button->setStyleSheet(WithFont("font: 16px ", ";"));
  button->setCursor(Qt::PointingHandCursor);
  bar->addWidget(button);
  return button;
}

void QueueRecord(const std::string& method, const std::string& params) {
  ExtensionImpl::Instance()->QueueBackup(method, params);
}

}  // namespace

// The timer is made here and not in SetUp, so the destructor can use it even when SetUp never ran.
ScreenCaptureWidget::ScreenCaptureWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), volume_timer_(new QTimer(this)) {}

// The timer, the title bar and the label are children that the base destructors delete after this
// body. They are cut off from the window first, while its own members still exist. The checks
// cover a window that was never set up.
ScreenCaptureWidget::~ScreenCaptureWidget() {
  volume_timer_->disconnect();
  volume_timer_->stop();
  if (title_widget_)
    title_widget_->removeEventFilter(this);
  if (screen_label_)
    screen_label_->removeEventFilter(this);
}

// Separate from the constructor because it calls the virtual GetCameraWidget: during base
// construction the call would reach this class's version, which returns null, and the camera
// buttons would never be made.
void ScreenCaptureWidget::SetUp(int end_type) {
  title_widget_ = new QWidget(this);
  title_widget_->setObjectName("titleWidget");
  title_widget_->setStyleSheet("background-color:rgb(60,144,248);color:white;border:0px");
  title_widget_->setCursor(Qt::SizeAllCursor);
  // With tracking on, moves arrive without a pressed button too, which lets OnMouse change the
  // cursor over the corners before a drag starts.
  title_widget_->setMouseTracking(true);
  title_widget_->setFixedHeight(kTitleHeight);
  title_widget_->setAttribute(Qt::WA_StyledBackground);
  title_widget_->installEventFilter(this);
  auto* bar = new QHBoxLayout(title_widget_);
  bar->setObjectName("titleBar");
  bar->setContentsMargins(0, 0, 0, 0);
  bar->addSpacing(16);
  auto* region = new QLabel(Caption("label_live_shot_region"), title_widget_);
  region->setObjectName("label_region");
  region->setStyleSheet(WithFont("font: bold 20px "));
  region->setAlignment(Qt::AlignCenter);
  bar->addWidget(region);
  bar->addSpacing(40);
  bar->addStretch();
  auto* volume_title = new QLabel(Caption("label_volume"), title_widget_);
  volume_title->setObjectName("label_volume_title");
  volume_title->setFixedSize(48, 60);
  volume_title->setStyleSheet(WithFont("font: 16px "));
  volume_title->setAlignment(Qt::AlignCenter);
  bar->addWidget(volume_title);
  volume_label_ = new QLabel(Caption("label_volume_default"), title_widget_);
  volume_label_->setObjectName("label_volume");
  volume_label_->setFixedSize(40, 60);
  volume_label_->setStyleSheet(WithFont("color:rgb(255,238,81);font: 16px "));
  volume_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  bar->addWidget(volume_label_);
  bar->addSpacing(40);
  screen_shot_button_ = AddButton(title_widget_, bar, "button_screenShot", "button_shotScreen_text");
  connect(screen_shot_button_, &QPushButton::clicked, this, [this] { ScreenFullSlot(); });
  bar->addSpacing(40);
  if (GetCameraWidget()) {
    max_camera_button_ =
        AddButton(title_widget_, bar, "button_maxCamera", "button_fullCamera_text");
    SetPictureIcon(max_camera_button_, "dropDown.png", false);
    // Right-to-left layout puts the arrow icon to the right of the caption.
    max_camera_button_->setLayoutDirection(Qt::RightToLeft);
    max_camera_button_->setStyleSheet(WithFont("font: 16px ", ";text-align:right"));
    connect(max_camera_button_, &QPushButton::clicked, this, [this] { ScreenCameraFullSlot(); });
    bar->addSpacing(40);
    open_camera_button_ =
        AddButton(title_widget_, bar, "button_openCamera", "button_openCamera_text");
    connect(open_camera_button_, &QPushButton::clicked, this, [this] { OpenCameraSlot(); });
    bar->addSpacing(40);
  }
  normal_button_ = AddButton(title_widget_, bar, "widget_normal", "widget_normal");
  SetPictureIcon(normal_button_, "screenMax.png", true);
  normal_button_->setToolTip(Caption("widget_max_tip"));
  connect(normal_button_, &QPushButton::clicked, this, [this] { WidgetShowNormalSlot(); });
  bar->addSpacing(16);

  auto* all_bar = new QVBoxLayout(this);
  all_bar->setObjectName("allBar");
  all_bar->setContentsMargins(0, 0, 0, 0);
  all_bar->setSpacing(0);
  all_bar->addWidget(title_widget_);
  screen_label_ = new QLabel(this);
  screen_label_->setObjectName("lable_screen");
  screen_label_->setStyleSheet(LabelStyle(2));
  screen_label_->setMouseTracking(true);
  screen_label_->installEventFilter(this);
  // The title bar has a fixed height, so the label takes all the height that is left.
  all_bar->addWidget(screen_label_, 9);

  setWindowOpacity(1.0);
  setAttribute(Qt::WA_TranslucentBackground);
  // Changing the flags makes Qt hide a visible window, so the window has to be shown after SetUp,
  // not before.
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  // 492 less the 60 pixels of title bar leaves a label of 768 by 432, which is 16:9.
  resize(768, 492);
  setWindowTitle(Caption("widget_screen_title"));

  connect(volume_timer_, &QTimer::timeout, this, [this] { UpdateVolumeSlot(); });
  volume_timer_->start(500);
  HideSizeList();

  const QList<QScreen*> screens = QGuiApplication::screens();
  // Picks between the first two screens. A foreground window on screen 0, or an index below 0,
  // sends this window to screen 1; a foreground window on screen 1 or higher sends it to screen 0.
  if (end_type == 1 && screens.size() >= 2) {
    const int foreground = ScreenIndexOf(ScreenAtPoint(ForegroundWindowTopLeft()));
    const QRect target = screens.at(foreground <= 0 ? 1 : 0)->geometry();
    move(target.x() + (target.width() - width()) / 2,
         target.y() + (target.height() - height()) / 2);
  }
}

CameraWidget* ScreenCaptureWidget::GetCameraWidget() {
  return nullptr;
}
int ScreenCaptureWidget::CurrentVolume() {
  return 0;
}
void ScreenCaptureWidget::SetScope(int, int, int, int, int, bool) {}
void ScreenCaptureWidget::OnSizeChanged(bool) {}
void ScreenCaptureWidget::OnPosChanged(int, int, int, int) {}
void ScreenCaptureWidget::ReleaseCapturer() {}
void ScreenCaptureWidget::ReportData(const std::string&) {}

// A negative |choose_size|, the default, leaves the field out of the event, so only the camera
// size choice carries one.
void ScreenCaptureWidget::ReportEvent(const char* event_name, int choose_size) {
  Json::Value event(Json::objectValue);
  event["event_name"] = event_name;
  if (choose_size >= 0)
    event["choose_size"] = choose_size;
  ReportData(StyledJson(event));
}

void ScreenCaptureWidget::RecordFullOrNormal(bool full) {
  QueueRecord(kFullOrNormal, full ? "{\"value\":\"1\"}" : "{\"value\":\"0\"}");
}

QRect ScreenCaptureWidget::LabelGlobalRect() const {
  if (!screen_label_)
    return QRect();
  return QRect(screen_label_->mapToGlobal(QPoint(0, 0)), screen_label_->size());
}

QRect ScreenCaptureWidget::CameraRegion() const {
  return full_screen_ ? geometry() : LabelGlobalRect();
}

// Takes the 2-pixel border off each side so that the blue frame is not captured: a label at (100,
// 160) of 768 by 432 gives a scope at (102, 162) of 764 by 428.
QRect ScreenCaptureWidget::ScopeRect() const {
  const QRect label = LabelGlobalRect();
  QRect scope(label.x() + 2, label.y() + 2, label.width() - 4, label.height() - 4);
  // Maximised and full screen: the scope reaches over where the title bar
  // was.
  if (maximised_ && full_screen_)
    scope = QRect(label.x() + 2, label.y() - 58, label.width() - 4, label.height() + 56);
  return scope;
}

// The order matters: the camera gets its size first, because its corner position is worked out
// from that size, and the scope follows. Code that moves or resizes the window calls this itself;
// no resize or move event does it.
void ScreenCaptureWidget::OnGeometryChanged() {
  CameraWidget* camera = GetCameraWidget();
  if (camera && camera_covers_region_)
    camera->resize(full_screen_ ? size() : screen_label_->size());
  if (camera && same_width_)
    SizeCameraToSameWidth();
  if (camera && camera->attached())
    camera->move(CornerPosition(CameraRegion(), camera->size(), camera->position_mode()));
  const QRect scope = ScopeRect();
  // moving_ goes in as keep_cache, so it is true during a title bar drag and false while a corner
  // is stretched.
  SetScope(scope.x(), scope.y(), scope.width(), scope.height(), kWindowScopeRate, moving_);
  HideSizeList();
}

// A quarter of the window's width at 16:9: a window 960 wide gives a camera of 240 by 135. The
// callers have already checked that there is a camera.
void ScreenCaptureWidget::SizeCameraToSameWidth() {
  const int w = static_cast<int>(width() / 1280.0 * 320);
  GetCameraWidget()->resize(w, w * 9 / 16);
}

// Sends the region once per window. A label whose global x or y is 0 or less puts the report off,
// and the next show or the next mouse move handled by OnMouse tries again.
void ScreenCaptureWidget::ReportFirstScope() {
  if (scope_reported_ || !screen_label_)
    return;
  const QRect label = LabelGlobalRect();
  if (label.x() <= 0 || label.y() <= 0)
    return;
  SetScope(label.x() + 2, label.y() + 2, label.width() - 4, label.height() - 4, kWindowScopeRate,
           false);
  scope_reported_ = true;
}

void ScreenCaptureWidget::setVisible(bool visible) {
  QWidget::setVisible(visible);
  if (!visible)
    return;
  ReportFirstScope();
  // Kept as the fallback of NormalGeometryToRestore, and taken after the base call so that it is
  // the geometry of the shown window.
  shown_geometry_ = geometry();
  // The flag is cleared only after the call, because OpenCameraSlot reads it to tell the first
  // opening, which places the camera, from later ones.
  if (open_camera_at_first_show_) {
    OpenCameraSlot();
    open_camera_at_first_show_ = false;
  }
}

bool ScreenCaptureWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != title_widget_ && watched != screen_label_)
    return QWidget::eventFilter(watched, event);
  // While input is off, the event stops here and reaches neither the child nor OnMouse, so the
  // window cannot be dragged or stretched. SetWidgetSize switches this.
  if (!input_enabled_)
    return true;
  // The watched widget handles the event itself; the filter reports it as
  // handled so that it is not handled twice.
  watched->event(event);
  OnMouse(watched, event);
  return true;
}

// One drag runs through three steps: the press stores the starting point, the first move chooses
// between moving and resizing, and later moves apply the distance travelled. The release clears
// the choice.
void ScreenCaptureWidget::OnMouse(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseMove) {
    return;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  auto* widget = static_cast<QWidget*>(watched);
  // Each later move is computed from this start and not from the previous move, so rounding and
  // clamping do not add up during the drag.
  if (type == QEvent::MouseButtonPress) {
    press_global_ = mouse->globalPos();
    press_position_ = pos();
    press_size_ = size();
  }
  if (type == QEvent::MouseMove) {
    ReportFirstScope();
    // Once a mode is chosen it stays until the button is up. Otherwise a pointer that slips off
    // the corner would turn a resize into a move halfway.
    if (!resizing_ && !moving_) {
      const bool title = widget == title_widget_;
      const int corner = ResizeCorner(mouse->pos(), widget->size(), title, !title);
      if (corner == 0 || corner == 3) {
        widget->setCursor(Qt::SizeFDiagCursor);
      } else if (corner == 1 || corner == 2) {
        widget->setCursor(Qt::SizeBDiagCursor);
      } else if (title) {
        widget->setCursor(Qt::SizeAllCursor);
        moving_ = true;
      } else {
        widget->unsetCursor();
      }
      if (corner >= 0) {
        resize_corner_ = corner;
        resizing_ = true;
      }
    }
  }
  // A move without a button has by now set the cursor and also a mode, so the mode is dropped
  // again here: hovering never drags. This also ends a drag whose release did not arrive.
  if (type == QEvent::MouseButtonRelease || mouse->buttons() == Qt::NoButton) {
    resizing_ = false;
    moving_ = false;
    return;
  }
  if (type != QEvent::MouseMove)
    return;
  // Measured in global coordinates, because the window itself moves under the pointer and local
  // ones would shift with it.
  const QPoint travel = mouse->globalPos() - press_global_;
  const QRect screen = ScreenRectOfWidget(this);
  if (moving_) {
    QPoint target = press_position_ + travel;
    // Keeps the whole window on its screen: 768 wide on a 1920-wide screen starting at 0 allows x
    // from 0 to 1152. The right and bottom limits come last, so they win when the window is larger
    // than the screen.
    target.setX(std::max(target.x(), screen.x()));
    target.setY(std::max(target.y(), screen.y()));
    target.setX(std::min(target.x(), screen.x() + screen.width() - width()));
    target.setY(std::min(target.y(), screen.y() + screen.height() - height()));
    move(target);
    OnGeometryChanged();
  } else if (resizing_) {
    // Worked out at the first resize and then kept for the window's life; -1 means not yet set.
    if (minimum_width_ < 0)
      minimum_width_ = minimumWidth() + 50;
    // Only the horizontal travel is handed over, so vertical pointer movement has no say in the
    // new size.
    const QRect geometry = DragCorner({resize_corner_, QRect(press_position_, press_size_), screen,
                                       travel.x(), minimum_width_, kTitleHeight});
    resize(geometry.size());
    // Corner 3 leaves the top left corner in place, so the new size is enough; the other corners
    // shift the origin as well.
    if (resize_corner_ != 3)
      move(geometry.topLeft());
    OnGeometryChanged();
  }
}

// Uses the first paint to record which screen the window is on; nothing is drawn here. An unknown
// screen becomes 0, since a remaining -1 would queue the record again at every paint.
void ScreenCaptureWidget::paintEvent(QPaintEvent*) {
  if (screen_number_ != -1)
    return;
  screen_number_ = std::max(ScreenIndexOf(ScreenOfWidget(this)), 0);
  Json::Value record(Json::objectValue);
  record["scenenum"] = screen_number_;
  QueueRecord("EXTENSIONSCREENNUM", StyledJson(record));
}

void ScreenCaptureWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape)
    LeaveFullScreen();
}

// Refuses every close request, so the window goes away only when its owner hides or deletes it.
void ScreenCaptureWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
}

void ScreenCaptureWidget::customEvent(QEvent* event) {
  CameraWidget* camera = GetCameraWidget();
  switch (static_cast<int>(event->type())) {
    // CameraMaxToggle flips both ways, so the size test gives each event one direction: this one
    // acts only at the target size, and the restore only away from it.
    case CaptureEvent::kCameraMax:
      if (camera && camera->size() == camera->target_size())
        CameraMaxToggle();
      break;
    case CaptureEvent::kCameraRestore:
      if (camera && camera->size() != camera->target_size())
        CameraMaxToggle();
      break;
    // The event carries no size itself. The sender sets the property on this window before the
    // event is handled; the widget size event works the same way.
    case CaptureEvent::kCameraSizeChanged: {
      const QSize size = property("changeCameraSize").toSize();
      ChangeCameraSizeSlot(size.width(), size.height());
      break;
    }
    case CaptureEvent::kReleaseCapturer:
      // Stopped first, so that no later tick asks CurrentVolume about a capturer that has been
      // released.
      volume_timer_->stop();
      ReleaseCapturer();
      break;
    case CaptureEvent::kFullScreen:
      if (!full_screen_)
        ScreenFullSlot();
      break;
    case CaptureEvent::kShowNormal:
      if (full_screen_)
        LeaveFullScreen();
      break;
    case CaptureEvent::kGetPos: {
      int x, y, w, h;
      PagePosition(&x, &y, &w, &h);
      OnPosChanged(x, y, w, h);
      break;
    }
    case CaptureEvent::kWidgetSizeChanged: {
      const QSize size = property("changeWidgetSize").toSize();
      ResizeAndCentre(size.width(), size.height());
      break;
    }
    default:
      break;
  }
  QObject::customEvent(event);
}

// Outside full screen, a window at (100, 100) of 768 by 492 is reported as (100, 160) of 768 by
// 432. The + 1 is needed because QRect's right and bottom are the last pixels inside.
void ScreenCaptureWidget::PagePosition(int* x, int* y, int* width, int* height) const {
  const int offset = full_screen_ ? 0 : kTitleHeight;
  const QRect frame = geometry();
  *x = QWidget::x();
  *y = QWidget::y() + offset;
  *width = frame.right() - frame.left() + 1;
  *height = frame.bottom() - frame.top() + 1 - offset;
}

void ScreenCaptureWidget::SetLabelBorder(int width) {
  screen_label_->setStyleSheet(LabelStyle(width));
}

// Resizing to the same size would do nothing, so the window grows by 5 pixels and shrinks back to
// make the layout run again.
void ScreenCaptureWidget::ForceLayout() {
  const QSize now = size();
  resize(now + QSize(5, 5));
  resize(now);
}

void ScreenCaptureWidget::ShowTitleBar(bool show) {
  title_widget_->setVisible(show);
  // The label takes the title bar's place now, not at the next layout
  // request: the scope that follows reads its geometry.
  layout()->activate();
  if (!show) {
    HideSizeList();
    return;
  }
  ForceLayout();
  // Both callers that bring the bar back also give the window a geometry that is not the maximised
  // one, so the flag and the button return to the normal state with it.
  if (maximised_) {
    maximised_ = false;
    normal_button_->setToolTip(Caption("widget_max_tip"));
    SetPictureIcon(normal_button_, "screenMax.png", true);
  }
}

QRect ScreenCaptureWidget::NormalGeometryToRestore() const {
  // The normal geometry is unset when the window went to full screen only
  // through a placement without a screen: it then returns to where it was
  // shown.
  return normal_geometry_.isValid() ? normal_geometry_ : shown_geometry_;
}

void ScreenCaptureWidget::ScreenFullSlot() {
  if (full_screen_)
    return;
  ReportEvent("full_screen_button");
  // Set before the geometry changes, because OnGeometryChanged places the camera by this flag.
  full_screen_ = true;
  ShowTitleBar(false);
  // When maximised, geometry() is already the whole screen, and WidgetShowNormalSlot has saved the
  // normal one; saving here would lose it.
  if (!maximised_)
    normal_geometry_ = geometry();
  setGeometry(ScreenRectOfWidget(this));
  OnGeometryChanged();
  SetLabelBorder(0);
  RecordFullOrNormal(true);
}

void ScreenCaptureWidget::LeaveFullScreen() {
  if (!full_screen_)
    return;
  full_screen_ = false;
  // Comes before the geometry is restored, as it clears maximised_, which ScopeRect reads inside
  // OnGeometryChanged.
  ShowTitleBar(true);
  setGeometry(NormalGeometryToRestore());
  OnGeometryChanged();
  SetLabelBorder(2);
  RecordFullOrNormal(false);
}

// Toggles the class's own maximised state, not Qt's: the window is simply given the size of its
// screen and keeps its title bar. The old geometry has to be saved before the resize.
void ScreenCaptureWidget::WidgetShowNormalSlot() {
  if (maximised_) {
    normal_button_->setToolTip(Caption("widget_max_tip"));
    maximised_ = false;
    SetPictureIcon(normal_button_, "screenMax.png", true);
    setGeometry(NormalGeometryToRestore());
    OnGeometryChanged();
    ReportEvent("reduction_button");
    return;
  }
  normal_button_->setToolTip(Caption("widget_normal_tip"));
  maximised_ = true;
  SetPictureIcon(normal_button_, "screenNormal.png", true);
  normal_geometry_ = geometry();
  const QRect screen = ScreenRectOfWidget(this);
  resize(screen.size());
  // One pixel low first, so that the move to the corner is seen as one.
  move(screen.topLeft() + QPoint(0, 1));
  move(screen.topLeft());
  OnGeometryChanged();
  ReportEvent("max_button");
}

void ScreenCaptureWidget::OpenCameraSlot() {
  CameraWidget* camera = GetCameraWidget();
  // SetUp makes both camera buttons together, so this one check also covers max_camera_button_
  // below.
  if (!open_camera_button_ || !camera)
    return;
  if (camera->isVisible()) {
    camera->hide();
    open_camera_button_->setText(Caption("button_openCamera_text"));
    max_camera_button_->setText(Caption("button_fullCamera_text"));
    HideSizeList();
    ReportEvent("close_camera_button");
    return;
  }
  open_camera_button_->setText(Caption("button_closeCamera_text"));
  // The first opening puts the camera at the label's top left corner in its target size. Later
  // ones show it where it was.
  if (open_camera_at_first_show_) {
    camera->move(LabelGlobalRect().topLeft());
    camera->resize(camera->target_size());
    camera->set_position_mode(0);
    camera->showNormal();
    OnSizeChanged(false);
  } else {
    camera->show();
  }
}

void ScreenCaptureWidget::ShowSizeList() {
  CameraWidget* camera = GetCameraWidget();
  if (!size_list_) {
    size_list_ = new QListWidget(this);
    size_list_->setStyleSheet(WithFont("QWidget{ background-color:white; border-radius:5px;font:16px ",
                                       ";}             QListWidget::item:selected{ "
                                       "background-color:#3C90F8;}"));
    const QString texts[] = {"320*180", "640*360", "1280*720", Caption("camera_max")};
    // The order of the rows is a contract with CameraSizeChangedSlot, which uses the row as an
    // index. Four rows of 45 pixels fill the list's height of 180.
    for (const QString& text : texts) {
      auto* item = new QListWidgetItem(text, size_list_);
      item->setTextAlignment(Qt::AlignCenter);
      item->setSizeHint(QSize(124, 45));
    }
  }
  const QPoint button = max_camera_button_->mapTo(this, QPoint(0, 0));
  size_list_->setGeometry(button.x() - 20, button.y() + max_camera_button_->height(), 128, 180);
  SetPictureIcon(max_camera_button_, "dropUp.png", false);
  // Only the width decides the preselected row; a width that is none of the three fixed ones
  // selects the last row.
  int row = 3;
  if (camera->width() == 320)
    row = 0;
  else if (camera->width() == 640)
    row = 1;
  else if (camera->width() == 1280)
    row = 2;
  // Disconnected before the row is set, so that preselecting does not resize the camera. It also
  // keeps repeated openings from stacking connections, which would handle one choice several
  // times.
  size_list_->disconnect(this);
  size_list_->setCurrentRow(row);
  size_list_->show();
  size_list_->raise();
  connect(size_list_, &QListWidget::currentRowChanged, this,
          [this](int chosen) { CameraSizeChangedSlot(chosen); });
}

void ScreenCaptureWidget::HideSizeList() {
  if (size_list_)
    size_list_->hide();
  SetPictureIcon(max_camera_button_, "dropDown.png", false);
}

void ScreenCaptureWidget::ScreenCameraFullSlot() {
  CameraWidget* camera = GetCameraWidget();
  if (!camera || !camera->isVisible() || !camera->resizable())
    return;
  if (!size_list_ || size_list_->isHidden())
    ShowSizeList();
  else
    HideSizeList();
}

void ScreenCaptureWidget::CameraSizeChangedSlot(int row) {
  CameraWidget* camera = GetCameraWidget();
  if (!camera)
    return;
  camera_covers_region_ = false;
  static const QSize kSizes[] = {{320, 180}, {640, 360}, {1280, 720}};
  // Rows 0 to 2 are fixed sizes. Any other row makes the camera cover the label, and the flag then
  // has OnGeometryChanged resize it with the window.
  if (row >= 0 && row <= 2) {
    camera->resize(kSizes[row]);
  } else {
    camera->resize(screen_label_->size());
    MoveCameraToLabel(0);
    camera->set_attached(true);
    camera_covers_region_ = true;
  }
  OnSizeChanged(camera_covers_region_);
  ReportEvent("choose_camera_button", row);
}

void ScreenCaptureWidget::UpdateVolumeSlot() {
  volume_label_->setText(Caption("label_volume_text").arg(CurrentVolume()));
}

void ScreenCaptureWidget::ChangeCameraSizeSlot(int width, int height) {
  CameraWidget* camera = GetCameraWidget();
  if (!camera || !camera->isVisible() || !camera->resizable())
    return;
  // The camera has no title bar, hence the 0. The target size is changed too, so that
  // CameraMaxToggle later returns to this size and not to the old one.
  camera->set_target_size(ClampToDesktop(QSize(width, height), camera->minimumSize(), 0));
  camera->resize(camera->target_size());
}

// Needs a camera that already has its final size, as the corner position depends on it. The stored
// corner is what OnGeometryChanged uses to keep an attached camera in place.
void ScreenCaptureWidget::MoveCameraToLabel(int corner) {
  CameraWidget* camera = GetCameraWidget();
  camera->move(CornerPosition(LabelGlobalRect(), camera->size(), corner));
  camera->set_position_mode(corner);
}

void ScreenCaptureWidget::CameraMaxToggle() {
  CameraWidget* camera = GetCameraWidget();
  if (!camera || !camera->isVisible())
    return;
  if (camera->size() == camera->target_size()) {
    // Brings the label to 16:9 before the camera takes its size: a window 768 wide becomes 432 +
    // 60 = 492 high.
    const int w = width();
    resize(w, w * 9 / 16 + kTitleHeight);
    camera->resize(screen_label_->size());
  } else {
    camera->resize(camera->target_size());
  }
  MoveCameraToLabel(0);
  camera->set_attached(true);
}

// The given size is that of the region without the title bar, so 1280 by 720, if it fits, makes a
// window of 1280 by 780.
void ScreenCaptureWidget::ResizeAndCentre(int width, int height) {
  const QSize size = ClampToDesktop(QSize(width, height), minimumSize(), kTitleHeight);
  resize(size.width(), size.height() + kTitleHeight);
  const QRect screen = ScreenRectOfWidget(this);
  move(screen.x() + (screen.width() - this->width()) / 2,
       screen.y() + (screen.height() - this->height()) / 2);
  OnGeometryChanged();
  int x, y, w, h;
  PagePosition(&x, &y, &w, &h);
  OnPosChanged(x, y, w, h);
}

// |window_state| 1 goes to full screen, -1 keeps the current state, and any other value marks the
// window as not full screen.
void ScreenCaptureWidget::Place(int screen_index, int window_state) {
  if (!IsValidScreenIndex(screen_index))
    screen_index = -1;
  QRect target;
  if (screen_index != -1) {
    const QRect screen = ScreenGeometryAt(screen_index);
    target = QRect(screen.x() + (screen.width() - width()) / 2,
                   screen.y() + (screen.height() - height() - kTitleHeight) / 2, width(),
                   height());
    // Saved even if full screen follows, so that leaving it lands on the chosen screen.
    normal_geometry_ = target.adjusted(0, 0, 0, kTitleHeight);
  }
  bool made_full = false;
  if (window_state == 1) {
    ReportEvent("full_screen_button");
    full_screen_ = true;
    ShowTitleBar(false);
    target = ScreenGeometryAt(screen_index);
    RecordFullOrNormal(true);
    made_full = true;
  } else if (window_state != -1) {
    full_screen_ = false;
    RecordFullOrNormal(false);
  }
  // Without a screen and without full screen there is nowhere to move to; only the flag and its
  // record may have changed.
  if (target.isNull())
    return;
  if (!made_full)
    target.setHeight(target.height() + kTitleHeight);
  setGeometry(target);
  OnGeometryChanged();
  if (made_full)
    SetLabelBorder(0);
}

void ScreenCaptureWidget::PlaceCamera(int position, bool same_width, bool attach, bool resizable,
                                      bool movable) {
  CameraWidget* camera = GetCameraWidget();
  if (!camera)
    return;
  if (!camera->isVisible()) {
    camera->show();
    if (open_camera_button_)
      open_camera_button_->setText(Caption("button_closeCamera_text"));
  }
  if (same_width) {
    // Saved only on the first switch: a repeated call would otherwise store the narrowed size as
    // the one to restore.
    if (!same_width_)
      saved_camera_size_ = camera->size();
    same_width_ = true;
    SizeCameraToSameWidth();
  } else {
    if (same_width_ && !saved_camera_size_.isEmpty())
      camera->resize(saved_camera_size_);
    same_width_ = false;
  }
  camera->set_attached(attach);
  camera->set_resizable(resizable);
  if (max_camera_button_) {
    max_camera_button_->setCursor(resizable ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    if (!resizable)
      HideSizeList();
  }
  camera->set_movable(movable);
  // Done last, since the corner depends on the size set above. A position outside 0 to 3 leaves
  // the camera where it is.
  if (position >= 0 && position <= 3)
    MoveCameraToLabel(position);
}

void ScreenCaptureWidget::SetCameraScalable(bool scalable) {
  if (CameraWidget* camera = GetCameraWidget())
    camera->set_scalable(scalable);
}

// |assemble| starts a period with a given size and restricted controls; a call with false ends it,
// ignores the size and gives every control back.
void ScreenCaptureWidget::SetWidgetSize(int width, int height, bool assemble, bool full_screen,
                                        bool max_size, bool resize_and_move) {
  const QSize size = ClampToDesktop(QSize(width, height), minimumSize(), kTitleHeight);
  width = size.width();
  height = size.height();
  if (assemble) {
    // Whatever geometry the window has now, full screen included, is what the ending call
    // restores.
    normal_geometry_ = geometry();
    if (!resize_and_move)
      input_enabled_ = false;
    if (!full_screen)
      screen_shot_button_->setEnabled(false);
    if (!max_size)
      normal_button_->setEnabled(false);
    QScreen* screen = ScreenAtPoint(LabelGlobalRect().center());
    screen_index_ = std::max(ScreenIndexOf(screen), 0);
    const QRect area = screen ? screen->geometry() : QRect();
    setGeometry(area.x() + (area.width() - width) / 2,
                area.y() + (area.height() - height - kTitleHeight) / 2, width,
                height + kTitleHeight);
    if (full_screen_) {
      // Left without a record: the window returns to full screen when the
      // assembly ends.
      full_screen_ = false;
      was_full_screen_ = true;
      SetLabelBorder(2);
      ShowTitleBar(true);
    }
    resize(width, height + kTitleHeight);
  } else {
    if (was_full_screen_) {
      was_full_screen_ = false;
      full_screen_ = true;
      ShowTitleBar(false);
      SetLabelBorder(0);
    }
    screen_shot_button_->setEnabled(true);
    normal_button_->setEnabled(true);
    input_enabled_ = true;
    setGeometry(NormalGeometryToRestore());
    if (!full_screen_)
      ForceLayout();
  }
  OnGeometryChanged();
}

}  // namespace lumeth
