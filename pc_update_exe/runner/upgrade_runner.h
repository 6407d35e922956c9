// The upgrade the user accepted: installs the version of the update.json
// that the earlier check stored.
//
// The progress window comes with the updater's windows. Until then a runner
// has none and skips every window call, as a run without a window does: Run
// starts the worker and, with no message loop to wait for, waits for the
// worker itself.
#ifndef PC_UPDATE_EXE_RUNNER_UPGRADE_RUNNER_H_
#define PC_UPDATE_EXE_RUNNER_UPGRADE_RUNNER_H_

#include <memory>
#include <string>

#include "pc_update_exe/runner/upgrade_common_runner.h"

namespace runner {

// --action=upgrade.
class UpgradeRunner : public UpgradeCommonRunner {
 public:
  ~UpgradeRunner() override;
  bool Initialize() override;
  // 0 installed, 1 failed.
  int Run() override;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_UPGRADE_RUNNER_H_
