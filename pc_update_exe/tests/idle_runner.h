// A runner whose own start and run do nothing: the tests start its upgrade
// worker, or drive its stages, themselves.
#ifndef PC_UPDATE_EXE_TESTS_IDLE_RUNNER_H_
#define PC_UPDATE_EXE_TESTS_IDLE_RUNNER_H_

#include "pc_update_exe/runner/upgrade_common_runner.h"

namespace prandel_test {

class IdleRunner : public runner::UpgradeCommonRunner {
 public:
  // The worker calls back into this class: it ends before this part goes.
  ~IdleRunner() override { CancelAndJoin(); }
  bool Initialize() override { return true; }
  int Run() override { return 0; }
  using runner::UpgradeCommonRunner::run;
};

}  // namespace prandel_test

#endif  // PC_UPDATE_EXE_TESTS_IDLE_RUNNER_H_
