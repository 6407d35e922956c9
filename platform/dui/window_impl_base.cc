/*
 * Runs a frameless Qt dialog around a form loaded from the skin archive, and turns Qt events into
 * messages and notifications for a subclass. Create makes the host, BuildForm loads the form and
 * connects its buttons, and AttachForm places it in the layout and gives it to the paint manager;
 * SwitchLayout repeats the last two steps for another form. Close requests and caption double
 * clicks go through HandleMessage. The host object outlives the window's end, so destroyed_ is
 * what tells a running window from a finished one.
 */
#include "platform/dui/window_impl_base.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QDialog>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QtUiTools/QUiLoader>

#include "platform/dui/skin_archive.h"

namespace platform {
namespace dui {

namespace {

constexpr char kCaptionHeightProperty[] = "captionHeight";

}  // namespace

// The QDialog behind a WindowImplBase, which owns it through host_; impl_ is a plain pointer back
// to that owner.
class DialogHost : public QDialog {
 public:
  DialogHost(QWidget* owner, WindowImplBase* impl)
      : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), impl_(impl) {}

  void set_caption_height(int height) { caption_height_ = height; }
  void set_destroying() { destroying_ = true; }

  // Qt calls this for Escape. When it is let through, exec() ends without HandleMessage being
  // called. The destroying_ test comes first so that no virtual call reaches an owner that is
  // being torn down.
  void reject() override {
    if (destroying_ || impl_->EscapeClosesWindow())
      QDialog::reject();
  }

 protected:
  // The event is ignored before the message goes out, so Qt does not close the dialog by itself: a
  // subclass that handles kWmClose without calling DestroyWindow keeps the window open.
  void closeEvent(QCloseEvent* event) override {
    if (destroying_) {
      event->accept();
      return;
    }
    // The dialog decides what a close request means.
    event->ignore();
    impl_->HandleMessage(kWmClose);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && InCaption(event->pos())) {
      dragging_ = true;
      // The cursor's distance from the frame's corner stays fixed during a drag. Pressed at (130,
      // 215) with the frame at (100, 200) it is (30, 15); a cursor at (150, 235) then moves the
      // frame to (120, 220).
      drag_offset_ = event->globalPos() - frameGeometry().topLeft();
      event->accept();
      return;
    }
    QDialog::mousePressEvent(event);
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
      move(event->globalPos() - drag_offset_);
      event->accept();
      return;
    }
    QDialog::mouseMoveEvent(event);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    dragging_ = false;
    QDialog::mouseReleaseEvent(event);
  }

  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && InCaption(event->pos())) {
      event->accept();
      impl_->HandleMessage(kWmNcLButtonDblClk);
      return;
    }
    QDialog::mouseDoubleClickEvent(event);
  }

 private:
  bool InCaption(const QPoint& point) const {
    // With a caption height of 0 no point matches, so the window has no drag band.
    return point.y() >= 0 && point.y() < caption_height_;
  }

  WindowImplBase* impl_;
  int caption_height_ = 0;
  bool destroying_ = false;
  bool dragging_ = false;
  QPoint drag_offset_;
};

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
  // The host is deleted after this body, when the subclass part is already gone; the flag keeps
  // its event handlers from calling back.
  if (host_)
    host_->set_destroying();
}

long WindowImplBase::HandleMessage(unsigned message) {
  if (message == kWmClose) {
    DestroyWindow();
  } else if (message == kWmNcLButtonDblClk && host_) {
    if (host_->isMaximized())
      host_->showNormal();
    else
      host_->showMaximized();
  }
  return 0;
}

void WindowImplBase::Notify(const Notification&) {}

QWidget* WindowImplBase::BuildForm(const std::string& skin_file, int* error) {
  std::string form_bytes;
  *error = ReadSkinEntry(PaintManager::ResourceZipPath(), GetSkinFolder() + skin_file, &form_bytes);
  if (*error != kSkinOk)
    return nullptr;
  // The cast to int cannot overflow, because ReadSkinEntry refuses entries above
  // kMaxSkinEntryBytes.
  QByteArray bytes(form_bytes.data(), static_cast<int>(form_bytes.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QUiLoader loader;
  // Skins use Qt's own widgets only; Designer plug-ins (a web view among them)
  // would be loaded into the client for nothing.
  loader.clearPluginPaths();
  QWidget* form = loader.load(&buffer, host_.get());
  if (form == nullptr) {
    *error = kWindowFormInvalid;
    return nullptr;
  }
  for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
    // Passing form as the context object ends the connection when the form is deleted, so the
    // captured button is not used after its form is gone.
    QObject::connect(button, &QAbstractButton::clicked, form, [this, button] {
      Notification notification;
      notification.type = "click";
      notification.sender_name = button->objectName().toStdString();
      notification.sender = paint_manager_.FindControl(notification.sender_name);
      Notify(notification);
    });
  }
  return form;
}

void WindowImplBase::AttachForm(QWidget* form) {
  host_->layout()->addWidget(form);
  // A form without the property yields 0, which means no caption.
  host_->set_caption_height(form->property(kCaptionHeightProperty).toInt());
  form_ = form;
  paint_manager_.AttachRoot(form);
}

// With |blank_on_skin_error| the result can be an error although the window exists, so such a
// caller should ask IsWindow instead. host_ is kept after the window ends, so one object makes one
// window.
int WindowImplBase::Create(QWidget* owner, bool blank_on_skin_error) {
  if (host_)
    return kWindowAlreadyCreated;
  host_ = std::make_unique<DialogHost>(owner, this);
  auto* layout = new QVBoxLayout(host_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  int error = kWindowOk;
  QWidget* form = BuildForm(GetSkinFile(), &error);
  if (form == nullptr) {
    if (!blank_on_skin_error) {
      host_.reset();
      return error;
    }
    form = new QWidget(host_.get());
  }
  // Read before the form enters the layout, which from then on sizes the form to the host.
  const QSize form_size = form->size();
  host_->setWindowTitle(QString::fromStdString(GetWindowClassName()));
  host_->resize(form_size);
  AttachForm(form);
  destroyed_ = false;
  return error;
}

int WindowImplBase::SwitchLayout(const std::string& skin_file) {
  if (!host_)
    return kWindowFormInvalid;
  int error = kWindowOk;
  QWidget* form = BuildForm(skin_file, &error);
  if (form == nullptr)
    form = new QWidget(host_.get());
  QWidget* old_form = form_;
  paint_manager_.AttachRoot(nullptr);
  if (old_form != nullptr) {
    host_->layout()->removeWidget(old_form);
    old_form->hide();
    // The switch may run inside a click of the old form's button.
    old_form->deleteLater();
  }
  AttachForm(form);
  form->show();
  host_->update();
  return error;
}

void WindowImplBase::SetWindowTitle(const std::string& title) {
  if (host_)
    host_->setWindowTitle(QString::fromStdString(title));
}

void WindowImplBase::ShowWindow(bool show, bool activate) {
  if (!host_ || destroyed_)
    return;
  if (!show) {
    host_->hide();
    return;
  }
  // This also brings a maximised or minimised window back to its normal size.
  host_->showNormal();
  if (activate) {
    host_->raise();
    host_->activateWindow();
  }
}

bool WindowImplBase::IsWindowVisible() const {
  return host_ && !destroyed_ && host_->isVisible();
}

void WindowImplBase::CenterWindow() {
  if (!host_)
    return;
  QRect area;
  QWidget* owner = host_->parentWidget();
  if (owner != nullptr && owner->window()->isVisible()) {
    area = owner->window()->frameGeometry();
  } else {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
      return;
    area = screen->availableGeometry();
  }
  QRect frame = host_->frameGeometry();
  frame.moveCenter(area.center());
  host_->move(frame.topLeft());
}

int WindowImplBase::ShowModal() {
  if (!host_ || destroyed_)
    return -1;
  host_->setWindowModality(host_->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  int result = host_->exec();
  // Escape ends exec() without DestroyWindow, so the flag has to be set here as well.
  destroyed_ = true;
  return result;
}

void WindowImplBase::DestroyWindow() {
  if (!host_ || destroyed_)
    return;
  // Set before anything else, so a nested DestroyWindow, for instance from a kWmDestroy handler,
  // returns at the check above. The host still exists when kWmDestroy is handled.
  destroyed_ = true;
  host_->set_destroying();
  host_->done(QDialog::Rejected);
  HandleMessage(kWmDestroy);
}

bool WindowImplBase::IsWindow() const {
  return host_ && !destroyed_;
}

QWidget* WindowImplBase::window() const {
  return host_.get();
}

}  // namespace dui
}  // namespace platform
