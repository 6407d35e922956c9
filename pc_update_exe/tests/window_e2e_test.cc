// The progress window of this process meets a real second Prandel: while the
// test holds the single-instance lock and its window listens as "Prandel" +
// tn, a new start gives up with -1 and activates the window.
#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "pc_update_exe/tests/recording_process_callback.h"
#include "pc_update_exe/ui/process_window_win.h"
#include "platform/os/named_lock.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
// This test ends its application, so what Qt leaks at that end shows. Qt is
// built without frame pointers: only the slow unwinder reaches the Qt frame
// that the suppression of that leak names.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
#endif

namespace prandel_test {
namespace {

class WindowEndToEndTest : public PrandelInstallFixture {};

TEST_F(WindowEndToEndTest, SecondStartActivatesTheRunningWindowAndEnds) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "prandel_window_e2e_test";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);

  std::unique_ptr<platform::os::NamedLock> lock;
  ASSERT_EQ(0, platform::os::NamedLock::Create(std::string("Prandel") + kTn, &lock));
  ASSERT_EQ(0, lock->TryLock());
  app::MainApplication::GetInstance()->product_tn_ = kTn;

  ui::ProcessWindowWin window;
  RecordingProcessCallBack callbacks(&window);
  int exit_code = 0;
  bool hidden_before = true;
  bool shown_after = false;
  std::thread second([&] {
    hidden_before = !window.IsWindowShown();  // also waits for the window
    exit_code = RunPrandel({"--action=checkupdate"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shown_after && std::chrono::steady_clock::now() < deadline)
      shown_after = window.IsWindowShown();
    window.CloseWindow();
  });
  // Silent: only the second start's "activate" can show it.
  window.CreateAndRun(&callbacks, true);
  second.join();
  EXPECT_TRUE(hidden_before);
  EXPECT_EQ(255, exit_code);
  EXPECT_TRUE(shown_after);
  EXPECT_NE(std::string::npos, Log("Prandel.log").find("MainApplication::process already exists!!"));
}

}  // namespace
}  // namespace prandel_test
