#ifndef PC_UPDATE_EXE_RUNNER_MAIN_RUNNER_H_
#define PC_UPDATE_EXE_RUNNER_MAIN_RUNNER_H_

#include <memory>
#include <string>

namespace runner {

// One job of the updater, chosen by the action.
class MainRunner : public std::enable_shared_from_this<MainRunner> {
 public:
  virtual ~MainRunner() = default;
  virtual bool Initialize() = 0;
  virtual int Run() = 0;
  // The update-request body, shared by every runner that asks the service.
  virtual std::string GenerateUpdateInfoPostData();

  // The runner for |action|, or null (recorded as illeg_para).
  static std::shared_ptr<MainRunner> create(const std::string& action);
};

// The kernel release's first three numbers, "a.b.c".
std::string KernelVersionText();

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_MAIN_RUNNER_H_
