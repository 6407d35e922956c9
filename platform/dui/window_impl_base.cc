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

class DialogHost : public QDialog {
 public:
  DialogHost(QWidget* owner, WindowImplBase* impl)
      : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), impl_(impl) {}

  void set_caption_height(int height) { caption_height_ = height; }
  void set_destroying() { destroying_ = true; }

 protected:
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

int WindowImplBase::Create(QWidget* owner) {
  if (host_)
    return kWindowAlreadyCreated;
  std::string form_bytes;
  int error = ReadSkinEntry(PaintManager::ResourceZipPath(), GetSkinFolder() + GetSkinFile(),
                            &form_bytes);
  if (error != kSkinOk)
    return error;
  auto host = std::make_unique<DialogHost>(owner, this);
  QByteArray bytes(form_bytes.data(), static_cast<int>(form_bytes.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QUiLoader loader;
  // Skins use Qt's own widgets only; Designer plug-ins (a web view among them)
  // would be loaded into the client for nothing.
  loader.clearPluginPaths();
  QWidget* form = loader.load(&buffer, host.get());
  if (form == nullptr)
    return kWindowFormInvalid;
  const QSize form_size = form->size();
  auto* layout = new QVBoxLayout(host.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(form);
  host->setWindowTitle(QString::fromStdString(GetWindowClassName()));
  host->set_caption_height(form->property(kCaptionHeightProperty).toInt());
  host->resize(form_size);
  for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
    QObject::connect(button, &QAbstractButton::clicked, host.get(), [this, button] {
      Notification notification;
      notification.type = "click";
      notification.sender_name = button->objectName().toStdString();
      notification.sender = paint_manager_.FindControl(notification.sender_name);
      Notify(notification);
    });
  }
  paint_manager_.AttachRoot(form);
  host_ = std::move(host);
  destroyed_ = false;
  return kWindowOk;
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
  destroyed_ = true;
  return result;
}

void WindowImplBase::DestroyWindow() {
  if (!host_ || destroyed_)
    return;
  destroyed_ = true;
  host_->set_destroying();
  host_->done(QDialog::Rejected);
}

bool WindowImplBase::IsWindow() const {
  return host_ && !destroyed_;
}

QWidget* WindowImplBase::window() const {
  return host_.get();
}

}  // namespace dui
}  // namespace platform
