#ifndef SRC_BROWSER_UI_UPGRADE_REPORTER_H_
#define SRC_BROWSER_UI_UPGRADE_REPORTER_H_

#include <functional>
#include <string>

namespace ui {

// Where the dialogs' upgrade-check records go: (sys_code, code, desc). The
// default sends them to ReportManager::ReportUpgradeCheck.
using UpgradeCheckReporter =
    std::function<void(int sys_code, const std::string& code, const std::string& desc)>;

UpgradeCheckReporter DefaultUpgradeCheckReporter();

// Points the dialogs' skins at <program folder>/skin.dat.
void PrepareDialogSkins();

}  // namespace ui

#endif  // SRC_BROWSER_UI_UPGRADE_REPORTER_H_
