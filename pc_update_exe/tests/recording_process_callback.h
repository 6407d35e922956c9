// The runner's side of the progress window in tests: records each button
// callback in order and, as the runner does, closes the window for those that
// end the run.
#ifndef PC_UPDATE_EXE_TESTS_RECORDING_PROCESS_CALLBACK_H_
#define PC_UPDATE_EXE_TESTS_RECORDING_PROCESS_CALLBACK_H_

#include <mutex>
#include <string>
#include <vector>

#include "pc_update_exe/ui/process_window.h"

namespace prandel_test {

class RecordingProcessCallBack : public ui::ProcessWindow::ProcessCallBack {
 public:
  explicit RecordingProcessCallBack(ui::ProcessWindow* window) : window_(window) {}

  void OnStartClient() override { Record("OnStartClient", true); }
  void OnRetry() override { Record("OnRetry", false); }
  void OnDownLoad() override { Record("OnDownLoad", true); }
  void OnClose() override { Record("OnClose", true); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Record(const char* name, bool close) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(name);
    }
    if (close)
      window_->CloseWindow();
  }

  ui::ProcessWindow* window_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace prandel_test

#endif  // PC_UPDATE_EXE_TESTS_RECORDING_PROCESS_CALLBACK_H_
