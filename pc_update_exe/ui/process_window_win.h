// The progress window of an upgrade on the skinned windows of platform/dui:
// the progress page, then the done or failed page, the close confirmation
// and the disk-space question. The window lives on the thread that runs
// CreateAndRun (the main thread); every operation the upgrade worker calls
// is carried there, updates and page switches posted, questions answered
// through a blocking call. A blocking call made when the window is gone (or
// goes while it waits) answers false at once, so a runner can join its worker
// after the loop has ended.
//
// While it exists the window listens on the window channel as class
// "Prandel" with the title "Prandel" + tn: "activate" shows and raises it (a
// hidden silent window too), "close" acts as the close button.
#ifndef PC_UPDATE_EXE_UI_PROCESS_WINDOW_WIN_H_
#define PC_UPDATE_EXE_UI_PROCESS_WINDOW_WIN_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "pc_update_exe/ui/process_window.h"
#include "platform/dui/window_impl_base.h"
#include "platform/os/window_channel.h"

class QEventLoop;

namespace ui {

class ProcessWindowWin : public ProcessWindow,
                         public platform::dui::WindowImplBase,
                         public platform::os::WindowMessageHandler {
 public:
  // Posted by CloseWindow: the window ends without a question.
  static constexpr unsigned kWmCloseWindow = platform::dui::kWmUser + 1;
  // The line spacing of "tipedit" when its skin gives none.
  static constexpr int kDefaultTipSpacingTwips = 480;

  ProcessWindowWin();
  ~ProcessWindowWin() override;

  // ProcessWindow
  void CreateAndRun(ProcessCallBack* callbacks, bool silent) override;
  void CloseWindow() override;
  void HideWindow() override;
  bool ShowDiskFullDialog(const std::string& disk_name, int64_t free_size) override;
  void RefreshProgress() override;
  void ShowDonePage() override;
  void ShowFailedPage(const std::string& text) override;
  void SetCloseDisabled(bool disabled) override;
  bool IsProgressPage() override;
  bool IsWindowShown() override;

  // platform::dui::WindowImplBase
  std::string GetWindowClassName() const override;
  std::string GetSkinFolder() const override;
  std::string GetSkinFile() const override;
  long HandleMessage(unsigned message) override;
  void Notify(const platform::dui::Notification& notification) override;
  bool EscapeClosesWindow() const override { return false; }

  // platform::os::WindowMessageHandler, on the channel's thread.
  int OnCopyData(int64_t data_kind, const std::string& bytes) override;
  int OnActivate() override;
  int OnClose() override;

  // The spacing the "tipedit" skin text asks for.
  static int TipSpacingTwips(const std::string& skin_text);

 private:
  struct Marshal;

  // Runs |task| on the window's thread while the window exists: at once when
  // called there (unless |queue|), else after what was posted before. Posts
  // made before the window exists run when it is created.
  void Post(std::function<void()> task, bool queue = false);
  // Runs |task| on the window's thread and answers its result. Made before
  // the window exists, it waits for it; false when the window has ended or
  // ends before the answer (or the window object goes).
  bool Call(std::function<bool()> task);

  void SwitchPage(const std::string& skin_file);
  void RefreshTitle();
  void SetControlText(const std::string& name, const std::string& text);
  void HandleClose();
  void Activate();
  void WindowDestroyed();

  std::shared_ptr<Marshal> marshal_;
  ProcessCallBack* callbacks_ = nullptr;
  bool silent_ = false;
  bool student_skin_ = true;
  bool confirm_open_ = false;
  // While set the window's messages are swallowed.
  std::atomic<bool> layout_switching_{false};
  std::string target_version_;
  QEventLoop* loop_ = nullptr;
  std::unique_ptr<platform::os::WindowChannelListener> listener_;
};

}  // namespace ui

#endif  // PC_UPDATE_EXE_UI_PROCESS_WINDOW_WIN_H_
