// The root window's part of an update: the updater's notice answers the
// page's pending check, the update dialog, and the hand-over to the upgrade
// run.
#include "src/browser/root_window_win.h"

#include "platform/cef/task_runner.h"
#include "src/browser/client_context.h"
#include "src/browser/ui/check_dialog.h"
#include "src/browser/upgrade_notice.h"
#include "src/browser/util_win.h"
#include "src/logging/logging.h"

namespace Corvane {

namespace {

constexpr int64_t kUpgradeStartDelayMs = 100;

}  // namespace

std::string RootWindowWin::GetWindowTitle() const {
  ClientContext* context = services_.context;
  return ComputeWindowTitle(config_.window_name, context ? context->window_title : std::string(),
                            LoadWindowClassName());
}

void RootWindowWin::OnUpgradeNotice(const UpgradeNotice& notice) {
  LOG(INFO) << "[RootWindowWin::CopyDataReceived] need_update = " << notice.need_update
            << ", is_force_update = " << notice.is_force_update
            << ", package_exist = " << notice.package_exist
            << ", targetVersion = " << notice.target_version;
  ClientContext* context = services_.context;
  const std::string title_name = context ? context->window_title : std::string();
  QWidget* owner = GetWindowHandle();
  const UpgradeChoice choice = HandleUpgradeNotice(
      notice, &upgrade_check_reply_, context, [owner, title_name](const UpgradeNotice& n) {
        ui::CheckDialog dialog(title_name);
        dialog.Show(owner, n.content, n.target_version, n.target_version, n.is_force_update,
                    n.package_exist, n.need_update, n.custom_update);
        if (dialog.quit_confirmed())
          return UpgradeChoice::kQuit;
        return dialog.upgrade_chosen() ? UpgradeChoice::kUpgrade : UpgradeChoice::kNothing;
      });
  if (choice == UpgradeChoice::kQuit)
    Close(false);
  else if (choice == UpgradeChoice::kUpgrade)
    StartUpgrade(true, notice.tid);
}

void RootWindowWin::StartUpgrade(bool close_window, const std::string& tid) {
  std::shared_ptr<RootWindowWin> self = shared_from_this();
  auto run = [self, close_window, tid] {
    self->services_.clock->SleepMs(kUpgradeStartDelayMs);
    ClientContext* context = self->services_.context;
    const bool started =
        StartUpgradeRun(GetExeDir(), context ? context->GetDataFolder() : std::string(), tid,
                        ui::DefaultUpgradeCheckReporter());
    // The updater replaces the client's files, so the client goes whether or
    // not the run could start; Close moves itself to the UI thread.
    if (close_window || started)
      self->Close(true);
  };
  if (platform::cef::CurrentlyOn(platform::cef::TID_IO) ||
      !platform::cef::PostTask(platform::cef::TID_IO, run)) {
    run();
  }
}

}  // namespace Corvane
