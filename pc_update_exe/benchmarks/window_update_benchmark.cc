// Progress updates of the upgrade worker: stage calls carried to the window's
// thread (each batch ends with a blocking call, so every update has reached
// the controls), beside the same number of RefreshProgress calls made on the
// window's own thread. The window runs offscreen on a thread of its own here,
// so that the benchmark's thread plays the worker.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMetaObject>

#include <memory>
#include <string>
#include <thread>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/ui/process_window_win.h"
#include "platform/dui/paint_manager.h"
#include "testing/support/temp_folder.h"

namespace {

constexpr int kBatch = 100;

// One window, running on its own thread for the life of the benchmark.
class WindowThread {
 public:
  WindowThread() {
    app::MainApplication::GetInstance()->program_folder_ = folder_.path();
    platform::dui::PaintManager::SetInstancePath(
        app::MainApplication::GetInstance()->program_folder_);
    thread_ = std::thread([this] {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      int argc = 1;
      char name[] = "prandel_window_update_benchmark";
      char* argv[] = {name, nullptr};
      QApplication application(argc, argv);
      window_.CreateAndRun(nullptr, false);
    });
    // A blocking call answers once the window exists.
    window_.IsWindowShown();
  }
  ~WindowThread() {
    window_.CloseWindow();
    thread_.join();
  }

  ui::ProcessWindowWin* window() { return &window_; }

  // Runs |task| on the window's thread and waits for it.
  template <typename Task>
  void OnWindowThread(Task task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), task, Qt::BlockingQueuedConnection);
  }

 private:
  zarn_testing::TempFolder folder_;
  ui::ProcessWindowWin window_;
  std::thread thread_;
};

// Ended (window closed, thread joined) when the process exits.
WindowThread* Window() {
  static std::unique_ptr<WindowThread> window = std::make_unique<WindowThread>();
  return window.get();
}

void BM_RefreshProgressOnTheWindowThread(benchmark::State& state) {
  WindowThread* window = Window();
  for (auto _ : state) {
    window->OnWindowThread([window] {
      for (int i = 0; i < kBatch; ++i)
        window->window()->RefreshProgress();
    });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RefreshProgressOnTheWindowThread);

void BM_StageCallsFromTheWorker(benchmark::State& state) {
  WindowThread* window = Window();
  int value = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // A new text each call: every call refreshes the controls.
      window->window()->UploadInfo4FullReplace(i % 2 ? "a" : "b", value++ % 100);
    }
    window->window()->IsProgressPage();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StageCallsFromTheWorker);

}  // namespace
