#include "src/vorla_extension_system/watch/vorla_extension_exit_hook.h"

#include <stdio.h>
#include <unistd.h>

#include "src/core_services/core_services_shutdown.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"

namespace vorla_extension {

BrowserProcessExitHook::BrowserProcessExitHook(int64_t hand_over_timeout_ms)
    : hand_over_timeout_ms_(hand_over_timeout_ms) {}

void BrowserProcessExitHook::ExitBrowserProcess(int exit_code) {
  if (exit_code == 0)
    exit_code = kExtensionFailureExitCode;
  LOG(ERROR) << "[BrowserProcessExitHook::ExitBrowserProcess] extension process unrecoverable"
             << ", exit_code = " << exit_code;
  if (::ReportManager* reports = ::ReportManager::ExistingInstance()) {
    if (!reports->HandOverPostedRecords(hand_over_timeout_ms_))
      LOG(WARNING) << "[BrowserProcessExitHook::ExitBrowserProcess] report records still queued";
  }
  core_services::ShutdownCoreServices();
  fflush(nullptr);
  // At once, as the process ends on this path while its other threads still
  // run: static destructors under running threads would be a crash.
  _exit(exit_code);
}

std::unique_ptr<VorlaExtensionExitHook> CreateDefaultExitHook() {
  return std::make_unique<BrowserProcessExitHook>();
}

}  // namespace vorla_extension
