/*
 * Runs a modal yes-or-no prompt whose result is read through answer() once Show returns. A click
 * on any button ends it, and only the OK button turns the answer to true.
 */
#include "src/browser/ui/confirm_dialog.h"

#include "src/browser/ui/upgrade_reporter.h"

namespace ui {

ConfirmDialog::ConfirmDialog() = default;
ConfirmDialog::~ConfirmDialog() = default;

int ConfirmDialog::Show(QWidget* owner) {
  PrepareDialogSkins();
  // When the build fails, ShowModal is skipped and the answer of a new dialog stays false.
  int error = Create(owner);
  if (error != platform::dui::kWindowOk)
    return error;
  CenterWindow();
  ShowModal();
  return platform::dui::kWindowOk;
}

std::string ConfirmDialog::GetWindowClassName() const {
  return "confirm_dialog";
}

std::string ConfirmDialog::GetSkinFolder() const {
  return std::string();
}

std::string ConfirmDialog::GetSkinFile() const {
  return "framework_confirm_dialog.xml";
}

void ConfirmDialog::Notify(const platform::dui::Notification& notification) {
  if (notification.type != "click")
    return;
  if (notification.sender_name == "okbutton")
    answer_ = true;
  else if (notification.sender_name == "cancelbutton" || notification.sender_name == "closebutton")
    answer_ = false;
  DestroyWindow();
}

}  // namespace ui
