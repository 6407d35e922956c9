/*
 * Asks a yes-or-no question in a modal window: Run shows it, Notify turns the clicked button into
 * result_ and closes it, and Run returns result_.
 */
#include "pc_update_exe/ui/confirm_dialog.h"

namespace ui {

ConfirmDialog::ConfirmDialog(bool student_skin) : student_skin_(student_skin) {}

bool ConfirmDialog::Run(QWidget* owner) {
  // A window that cannot be created gives false, which the caller cannot tell from a refusal.
  if (Create(owner) != platform::dui::kWindowOk)
    return false;
  CenterWindow();
  ShowModal();
  return result_;
}

std::string ConfirmDialog::GetWindowClassName() const {
  return "confirm_dialog";
}

std::string ConfirmDialog::GetSkinFolder() const {
  return std::string();
}

std::string ConfirmDialog::GetSkinFile() const {
  return student_skin_ ? "upgrade_confirm_dialog_new.xml" : "upgrade_confirm_dialog_sk.xml";
}

void ConfirmDialog::Notify(const platform::dui::Notification& notification) {
  if (notification.type != "click")
    return;
  const std::string& name = notification.sender_name;
  if (name == "okbutton" || name == "quit_update_btn")
    result_ = true;
  else if (name == "updateversion" || name == "closebutton" || name == "continue_update_btn")
    result_ = false;
  // Clicks from senders not named above also end here, with result_ unchanged.
  DestroyWindow();
}

}  // namespace ui
