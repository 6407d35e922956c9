// Confirms quitting the client from the update dialog.
#ifndef SRC_BROWSER_UI_CONFIRM_DIALOG_H_
#define SRC_BROWSER_UI_CONFIRM_DIALOG_H_

#include <string>

#include "platform/dui/window_impl_base.h"

class QWidget;

namespace ui {

class ConfirmDialog : public platform::dui::WindowImplBase {
 public:
  ConfirmDialog();
  ~ConfirmDialog() override;

  // Builds and runs the dialog modally over |owner|; afterwards answer() is
  // true when the user pressed OK. Returns a WindowError of the build.
  int Show(QWidget* owner);
  bool answer() const { return answer_; }

  std::string GetWindowClassName() const override;
  std::string GetSkinFolder() const override;
  std::string GetSkinFile() const override;
  void Notify(const platform::dui::Notification& notification) override;

 private:
  bool answer_ = false;
};

}  // namespace ui

#endif  // SRC_BROWSER_UI_CONFIRM_DIALOG_H_
