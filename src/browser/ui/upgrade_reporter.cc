/*
 * Supplies the reporter that CheckDialog uses by default and the skin location both dialogs set
 * before they are built.
 */
#include "src/browser/ui/upgrade_reporter.h"

#include "platform/dui/paint_manager.h"
#include "src/report/report_manager.h"

namespace ui {

UpgradeCheckReporter DefaultUpgradeCheckReporter() {
  return [](int sys_code, const std::string& code, const std::string& desc) {
    // Without an existing report manager the record is dropped.
    if (ReportManager* reports = ReportManager::ExistingInstance())
      reports->ReportUpgradeCheck(sys_code, code, desc);
  };
}

void PrepareDialogSkins() {
  platform::dui::PaintManager::SetResourcePath(platform::dui::PaintManager::GetInstancePath());
  platform::dui::PaintManager::SetResourceZip("skin.dat");
}

}  // namespace ui
