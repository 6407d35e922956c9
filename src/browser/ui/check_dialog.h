// The update dialog: release notes and the target version, with upgrade and
// cancel; for a forced update cancelling quits the client once ConfirmDialog
// confirms it.
#ifndef SRC_BROWSER_UI_CHECK_DIALOG_H_
#define SRC_BROWSER_UI_CHECK_DIALOG_H_

#include <string>

#include "platform/dui/window_impl_base.h"
#include "src/browser/ui/upgrade_reporter.h"

class QWidget;

namespace ui {

class CheckDialog : public platform::dui::WindowImplBase {
 public:
  // |window_title_name| leads the version line ("<name> V<version>").
  explicit CheckDialog(std::string window_title_name,
                       UpgradeCheckReporter reporter = DefaultUpgradeCheckReporter());
  ~CheckDialog() override;

  // Builds and runs the dialog modally over |owner|; returns once its window
  // is gone (a WindowError when it could not be built). Afterwards
  // upgrade_chosen() and quit_confirmed() hold the user's answer.
  int Show(QWidget* owner,
           const std::string& release_notes,
           const std::string& target_version,
           const std::string& target_version_again,
           bool is_force_update,
           bool package_exist,
           bool need_update,
           bool custom_update);

  bool upgrade_chosen() const { return upgrade_chosen_; }
  bool quit_confirmed() const { return quit_confirmed_; }

  std::string GetWindowClassName() const override;
  std::string GetSkinFolder() const override;
  std::string GetSkinFile() const override;
  long HandleMessage(unsigned message) override;
  void Notify(const platform::dui::Notification& notification) override;

  // The line spacing of "tipedit" in twips: its user data as a decimal
  // integer, else 480.
  static int LineSpacingFromUserData(const std::string& user_data);

 private:
  void Report(const char* code);
  // Shows "cover" and asks ConfirmDialog; true when quitting was confirmed.
  bool ConfirmQuit();

  std::string window_title_name_;
  UpgradeCheckReporter reporter_;
  bool is_force_update_ = false;
  bool package_exist_ = false;
  bool need_update_ = false;
  bool custom_update_ = false;
  bool upgrade_chosen_ = false;
  bool quit_confirmed_ = false;
};

}  // namespace ui

#endif  // SRC_BROWSER_UI_CHECK_DIALOG_H_
