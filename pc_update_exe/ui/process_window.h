// The progress window that an upgrade drives from its worker thread, and the
// callbacks through which the window reports the user's buttons. The base
// keeps the window's state (status text, percent, the close flags, the stage
// weights) under one lock and computes the overall progress of the seven
// stages; the window itself (ProcessWindowWin) shows it.
#ifndef PC_UPDATE_EXE_UI_PROCESS_WINDOW_H_
#define PC_UPDATE_EXE_UI_PROCESS_WINDOW_H_

#include <stdint.h>

#include <array>
#include <mutex>
#include <string>

namespace ui {

class ProcessWindow {
 public:
  class ProcessCallBack {
   public:
    virtual ~ProcessCallBack() = default;
    // "donebutton": start the installed client and close the window.
    virtual void OnStartClient() = 0;
    // "retrybutton": run the upgrade again.
    virtual void OnRetry() = 0;
    // "downloadbutton": open the product page and close.
    virtual void OnDownLoad() = 0;
    // The user closed the window: record the cancel and close.
    virtual void OnClose() = 0;
  };

  // patch download, patch unzip, patch merge, full download, full unzip,
  // full file replacement, resource initialisation.
  static constexpr int kStageCount = 7;

  ProcessWindow();
  virtual ~ProcessWindow();
  ProcessWindow(const ProcessWindow&) = delete;
  ProcessWindow& operator=(const ProcessWindow&) = delete;

  // Creates the window (hidden when |silent|) and runs its message loop until
  // the window is destroyed.
  virtual void CreateAndRun(ProcessCallBack* callbacks, bool silent) = 0;
  // Closes the window; safe from any thread.
  virtual void CloseWindow() = 0;
  virtual void HideWindow() = 0;
  // Status text and overall percent; the bar only moves forward.
  virtual void UpdateStatus(const std::string& text, int percent);
  virtual void UploadInfo4PatchDownload(const std::string& text, int percent);
  virtual void UploadInfo4PatchUnzip(const std::string& text, int percent);
  // |thousandths| of the merge stage.
  virtual void UploadInfo4PatchMerge(const std::string& text, int thousandths);
  virtual void UploadInfo4FullDownload(const std::string& text, int percent);
  virtual void UploadInfo4FullUnzip(const std::string& text, int percent);
  virtual void UploadInfo4FullReplace(const std::string& text, int percent);
  virtual void UploadInfo4ResInit(const std::string& text, int percent);
  // Asks whether the upgrade may go on with another disk; true for "okbutton".
  virtual bool ShowDiskFullDialog(const std::string& disk_name, int64_t free_size) = 0;
  // Writes the status text and percent into the window's controls.
  virtual void RefreshProgress() = 0;
  virtual void ShowDonePage() = 0;
  virtual void ShowFailedPage(const std::string& text) = 0;
  virtual void SetCloseDisabled(bool disabled) = 0;
  virtual bool IsProgressPage() = 0;
  virtual bool IsWindowShown() = 0;

  // Weights of the seven stages by which packages an earlier run left
  // (|mode|: 0 none, 1 the patch, 2 the full one, 3 both) and whether
  // update.json offers one package only (|single|). Another mode changes
  // nothing.
  void SetStageWeights(int mode, bool single);
  std::array<int, kStageCount> stage_weights() const;

  std::string status_text() const;
  int percent() const;
  bool close_disabled() const;
  // Set when the user confirmed closing during the upgrade.
  bool closed_by_user() const;

 protected:
  void set_percent(int percent);
  void set_close_disabled(bool disabled);
  void set_closed_by_user(bool closed);
  // The status text and percent as one consistent pair.
  void GetProgress(std::string* text, int* percent) const;

 private:
  // Stage |stage| (0-based) at |value| of |divisor|; |reset_at_full| starts
  // the next stage's count from 0 once the bar showed 100.
  void StageProgress(int stage,
                     const std::string& text,
                     int value,
                     int divisor,
                     const char* log_tag,
                     bool reset_at_full);

  mutable std::mutex mutex_;
  std::string status_text_;
  int percent_ = 0;
  bool close_disabled_ = false;
  bool closed_by_user_ = false;
  std::array<int, kStageCount> weights_ = {10, 5, 35, 20, 10, 10, 10};
};

}  // namespace ui

#endif  // PC_UPDATE_EXE_UI_PROCESS_WINDOW_H_
