// The disk-space question of an upgrade: "diskfulltip" shows the disk and
// its free space through the skin's own pattern; "okbutton" goes on with
// another disk, "closebutton" does not.
#ifndef PC_UPDATE_EXE_UI_PROCESS_DIALOG_H_
#define PC_UPDATE_EXE_UI_PROCESS_DIALOG_H_

#include <stdint.h>

#include <string>

#include "platform/dui/window_impl_base.h"

namespace ui {

class ProcessDialog : public platform::dui::WindowImplBase {
 public:
  explicit ProcessDialog(bool student_skin);

  // Fills "diskfulltip" (argument 1 the disk, 2 the free space) and runs the
  // dialog modally over |owner|; true for "okbutton". false also when the
  // skin cannot be shown.
  bool Run(QWidget* owner, const std::string& disk_name, int64_t free_size);

  std::string GetWindowClassName() const override;
  std::string GetSkinFolder() const override;
  std::string GetSkinFile() const override;
  long HandleMessage(unsigned message) override;
  void Notify(const platform::dui::Notification& notification) override;

 private:
  bool student_skin_;
  bool result_ = false;
};

}  // namespace ui

#endif  // PC_UPDATE_EXE_UI_PROCESS_DIALOG_H_
