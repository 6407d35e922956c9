/*
 * Maps a small set of text, state and value operations onto whichever Qt widget the control wraps.
 * Each type-specific call tests the widget with qobject_cast and falls back to an empty result or
 * no action when the type does not fit. Line spacing is the one setting kept here rather than in
 * the widget, so that it can be applied again when the text is replaced.
 */
#include "platform/dui/control.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

namespace platform {
namespace dui {

namespace {

constexpr char kUserDataProperty[] = "userdata";

}  // namespace

Control::Control(QWidget* widget) : widget_(widget) {}

std::string Control::GetName() const {
  return widget_->objectName().toStdString();
}

// The four tested classes do not derive from one another, so the order of the casts does not
// affect the result; subclasses match too.
std::string Control::GetText() const {
  if (auto* label = qobject_cast<QLabel*>(widget_))
    return label->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(widget_))
    return button->text().toStdString();
  if (auto* line = qobject_cast<QLineEdit*>(widget_))
    return line->text().toStdString();
  if (auto* edit = qobject_cast<QTextEdit*>(widget_))
    return edit->toPlainText().toStdString();
  return std::string();
}

void Control::SetText(const std::string& text) {
  const QString value = QString::fromStdString(text);
  if (auto* label = qobject_cast<QLabel*>(widget_)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget_)) {
    button->setText(value);
  } else if (auto* line = qobject_cast<QLineEdit*>(widget_)) {
    line->setText(value);
  } else if (auto* edit = qobject_cast<QTextEdit*>(widget_)) {
    edit->setPlainText(value);
    // The new text brings new paragraphs, so the stored spacing has to be merged into them again;
    // without a stored spacing this does nothing.
    ApplyLineSpacing();
  }
}

bool Control::IsVisible() const {
  // Visible as the form means it, also while the window is not shown yet.
  return !widget_->isHidden();
}

void Control::SetVisible(bool visible) {
  widget_->setVisible(visible);
}

// A property that was never set reads as an invalid QVariant, which turns into an empty string.
std::string Control::GetUserData() const {
  return widget_->property(kUserDataProperty).toString().toStdString();
}

void Control::SetUserData(const std::string& user_data) {
  widget_->setProperty(kUserDataProperty, QString::fromStdString(user_data));
}

void Control::SetFocus() {
  widget_->setFocus(Qt::OtherFocusReason);
}

bool Control::IsEnabled() const {
  return widget_->isEnabled();
}

void Control::SetEnabled(bool enabled) {
  widget_->setEnabled(enabled);
}

int Control::GetValue() const {
  auto* bar = qobject_cast<QProgressBar*>(widget_);
  return bar ? bar->value() : 0;
}

void Control::SetValue(int value) {
  if (auto* bar = qobject_cast<QProgressBar*>(widget_))
    bar->setValue(value);
}

// Arguments are checked before anything is stored, so a refused call leaves the earlier spacing in
// force.
bool Control::SetLineSpacingTwips(int twips) {
  if (twips <= 0 || qobject_cast<QTextEdit*>(widget_) == nullptr)
    return false;
  line_spacing_twips_ = twips;
  ApplyLineSpacing();
  return true;
}

// Reads the height back from the first paragraph instead of computing it, so it reports what the
// document really holds.
double Control::LineHeightPixels() const {
  auto* edit = qobject_cast<QTextEdit*>(widget_);
  if (edit == nullptr || line_spacing_twips_ <= 0)
    return 0;
  QTextBlockFormat format = edit->document()->firstBlock().blockFormat();
  return format.lineHeightType() == QTextBlockFormat::FixedHeight ? format.lineHeight() : 0;
}

void Control::ApplyLineSpacing() {
  auto* edit = qobject_cast<QTextEdit*>(widget_);
  if (edit == nullptr || line_spacing_twips_ <= 0)
    return;
  // A twip is 1/20 point; a fixed line height is given in pixels.
  const double points = line_spacing_twips_ / 20.0;
  // There are 72 points to an inch: 300 twips are 15 points, which at 96 dpi make 15 * 96 / 72 =
  // 20 pixels.
  const double pixels = points * edit->logicalDpiY() / 72.0;
  QTextBlockFormat format;
  format.setLineHeight(pixels, QTextBlockFormat::FixedHeight);
  // This cursor is separate from the editor's own, so selecting the whole document does not
  // disturb the user's selection. Merging changes the line height alone and keeps other block
  // properties such as alignment.
  QTextCursor cursor(edit->document());
  cursor.select(QTextCursor::Document);
  cursor.mergeBlockFormat(format);
}

}  // namespace dui
}  // namespace platform
