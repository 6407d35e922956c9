// The question shown when the user closes the progress window during an
// upgrade: quit ("okbutton", "quit_update_btn") or go on (any other button).
#ifndef PC_UPDATE_EXE_UI_CONFIRM_DIALOG_H_
#define PC_UPDATE_EXE_UI_CONFIRM_DIALOG_H_

#include <string>

#include "platform/dui/window_impl_base.h"

namespace ui {

class ConfirmDialog : public platform::dui::WindowImplBase {
 public:
  explicit ConfirmDialog(bool student_skin);

  // Runs the dialog modally over |owner| (on the GUI thread); true when the
  // user chose to quit. false also when the skin cannot be shown.
  bool Run(QWidget* owner);
  bool result() const { return result_; }

  std::string GetWindowClassName() const override;
  std::string GetSkinFolder() const override;
  std::string GetSkinFile() const override;
  void Notify(const platform::dui::Notification& notification) override;

 private:
  bool student_skin_;
  bool result_ = false;
};

}  // namespace ui

#endif  // PC_UPDATE_EXE_UI_CONFIRM_DIALOG_H_
