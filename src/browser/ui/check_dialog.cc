/*
 * Fills and runs the modal update prompt and turns button clicks into an answer. Show stores the
 * flags, points the skin lookup at the archive, builds the window, fills whichever controls the
 * skin has and blocks in ShowModal. Clicks arrive in Notify during that call, which sets the
 * answer fields, sends one record through the reporter and destroys the window, so a caller reads
 * the answer after Show returns.
 */
#include "src/browser/ui/check_dialog.h"

#include <errno.h>

#include <utility>

#include "src/browser/ui/confirm_dialog.h"

namespace ui {

namespace {

constexpr int kDefaultLineSpacingTwips = 480;
constexpr char kForcedCancelText[] = "退出软件";

}  // namespace

CheckDialog::CheckDialog(std::string window_title_name, UpgradeCheckReporter reporter)
    : window_title_name_(std::move(window_title_name)), reporter_(std::move(reporter)) {}

CheckDialog::~CheckDialog() = default;

int CheckDialog::LineSpacingFromUserData(const std::string& user_data) {
  // Skins write plain decimal twips; anything else (empty, signs, words,
  // numbers too large to be a spacing) falls back to the default.
  if (user_data.empty() || user_data.size() > 6 ||
      user_data.find_first_not_of("0123456789") != std::string::npos)
    return kDefaultLineSpacingTwips;
  // At most six digits reach this point, so the value is 999999 or less and std::stoi cannot
  // throw; "240" gives 240, while "0" ends at the default 480.
  int twips = std::stoi(user_data);
  return twips > 0 ? twips : kDefaultLineSpacingTwips;
}

int CheckDialog::Show(QWidget* owner,
                      const std::string& release_notes,
                      const std::string& target_version,
                      const std::string& /*target_version_again*/,
                      bool is_force_update,
                      bool package_exist,
                      bool need_update,
                      bool custom_update) {
  is_force_update_ = is_force_update;
  package_exist_ = package_exist;
  need_update_ = need_update;
  custom_update_ = custom_update;
  // The skin path and archive are set before Create, which has to find the skin file there.
  PrepareDialogSkins();
  int error = Create(owner);
  if (error != platform::dui::kWindowOk)
    return error;

  // Each lookup may give null, since a skin can leave a control out, so the uses below are
  // guarded.
  platform::dui::PaintManager* controls = paint_manager();
  platform::dui::Control* tip_edit = controls->FindControl("tipedit");
  platform::dui::Control* update_version = controls->FindControl("updateversion");
  platform::dui::Control* title_label = controls->FindControl("titlelabel");
  platform::dui::Control* downloaded_tip = controls->FindControl("DownloadedTip");
  platform::dui::Control* cancel_button = controls->FindControl("cancelbutton");
  if (package_exist_ && downloaded_tip)
    downloaded_tip->SetVisible(true);
  if (is_force_update_ && cancel_button)
    cancel_button->SetText(kForcedCancelText);
  if (update_version) {
    update_version->SetText(window_title_name_ + " V" + target_version);
    if (tip_edit) {
      tip_edit->SetLineSpacingTwips(LineSpacingFromUserData(tip_edit->GetUserData()));
      tip_edit->SetText(release_notes);
    }
  } else {
    // Without a version line the title is blanked and the notes go in without the skin's line
    // spacing.
    if (title_label)
      title_label->SetText(std::string());
    if (tip_edit)
      tip_edit->SetText(release_notes);
  }
  if (platform::dui::Control* ok_button = controls->FindControl("okbutton"))
    ok_button->SetFocus();
  CenterWindow();
  ShowModal();
  return platform::dui::kWindowOk;
}

std::string CheckDialog::GetWindowClassName() const {
  return "check_dialog";
}

std::string CheckDialog::GetSkinFolder() const {
  return std::string();
}

std::string CheckDialog::GetSkinFile() const {
  return "framework_check_dialog.xml";
}

long CheckDialog::HandleMessage(unsigned message) {
  // Closing this way sets neither answer and sends no record.
  if (message == platform::dui::kWmClose) {
    DestroyWindow();
    return 0;
  }
  if (message == platform::dui::kWmNcLButtonDblClk)
    return 0;  // the dialog keeps its size
  return WindowImplBase::HandleMessage(message);
}

void CheckDialog::Report(const char* code) {
  // The record carries the thread's last error number, as it stands now.
  int sys_code = errno;
  if (reporter_)
    reporter_(sys_code, code, std::string());
}

bool CheckDialog::ConfirmQuit() {
  platform::dui::Control* cover = paint_manager()->FindControl("cover");
  if (cover)
    cover->SetVisible(true);
  // If the confirmation cannot be built, its answer stays false, so the update dialog remains open
  // and nothing is reported.
  ConfirmDialog confirm;
  confirm.Show(window());
  if (cover)
    cover->SetVisible(false);
  return confirm.answer();
}

void CheckDialog::Notify(const platform::dui::Notification& notification) {
  if (notification.type != "click")
    return;
  const std::string& name = notification.sender_name;
  if (name == "okbutton") {
    upgrade_chosen_ = true;
    Report("u_close");
    DestroyWindow();
  } else if (name == "cancelbutton" && !is_force_update_) {
    // Cancel in a forced update skips this branch and reaches the next one, where it needs the
    // same confirmation as the close button.
    upgrade_chosen_ = false;
    Report("u_cancel");
    DestroyWindow();
  } else if (name == "cancelbutton" || name == "closebutton") {
    // A refused confirmation changes no answer field and leaves the dialog open for another click.
    if (ConfirmQuit()) {
      upgrade_chosen_ = false;
      quit_confirmed_ = true;
      Report("u_cancel");
      DestroyWindow();
    }
  }
}

}  // namespace ui
