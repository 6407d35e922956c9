/*
 * Shows the fixed recovery-failure texts in a message box, where ShowMessageBox takes the text
 * before the caption, and gives callers an owned notifier that does so.
 */
#include "src/vorla_extension_system/watch/vorla_extension_failure_notifier.h"

#include "src/browser/util_win.h"

namespace vorla_extension {

const char kRecoveryFailureCaption[] = "提示";
const char kRecoveryFailureText[] = "加载异常，请稍后重试";

void MessageBoxFailureNotifier::NotifyRecoveryFailure() {
  Corvane::ShowMessageBox(kRecoveryFailureText, kRecoveryFailureCaption);
}

std::unique_ptr<VorlaExtensionFailureNotifier> CreateDefaultFailureNotifier() {
  return std::make_unique<MessageBoxFailureNotifier>();
}

}  // namespace vorla_extension
