/*
 * Shows a modal question about disk space and turns the clicked button into the answer that Run
 * returns: result_ starts false and only a click on "okbutton" makes it true.
 */
#include "pc_update_exe/ui/process_dialog.h"

#include "pc_update_exe/ui/ui_text_format.h"

namespace ui {

ProcessDialog::ProcessDialog(bool student_skin) : student_skin_(student_skin) {}

bool ProcessDialog::Run(QWidget* owner, const std::string& disk_name, int64_t free_size) {
  if (Create(owner) != platform::dui::kWindowOk)
    return false;
  // The control's skin text is itself the pattern, so it is read before the filled-in text
  // replaces it; a skin without the control still shows the question.
  platform::dui::Control* tip = paint_manager()->FindControl("diskfulltip");
  if (tip != nullptr)
    tip->SetText(FormatUiText(tip->GetText(), {disk_name, std::to_string(free_size)}));
  CenterWindow();
  ShowModal();
  return result_;
}

std::string ProcessDialog::GetWindowClassName() const {
  return "DUIWnd";
}

std::string ProcessDialog::GetSkinFolder() const {
  return std::string();
}

std::string ProcessDialog::GetSkinFile() const {
  return student_skin_ ? "upgrade_disk_tip.xml" : "upgrade_disk_tip_sk.xml";
}

// A close message is no click and leaves result_ untouched, so closing the window this way counts
// as a no.
long ProcessDialog::HandleMessage(unsigned message) {
  if (message == platform::dui::kWmClose) {
    DestroyWindow();
    return 0;
  }
  return WindowImplBase::HandleMessage(message);
}

void ProcessDialog::Notify(const platform::dui::Notification& notification) {
  if (notification.type != "click")
    return;
  if (notification.sender_name == "okbutton")
    result_ = true;
  else if (notification.sender_name == "closebutton")
    result_ = false;
  DestroyWindow();
}

}  // namespace ui
