/*
 * Turns the progress of single upgrade stages into one overall percentage and keeps it, with the
 * status text and the close flags, under one mutex. Each UploadInfo4 method passes its stage
 * number and scale to StageProgress, which adds the weights of the earlier stages to the current
 * stage's share, stores the result and asks the derived window to redraw. The mutex is not
 * recursive, and RefreshProgress implementations read the state back through GetProgress, so it is
 * called with the lock released.
 */
#include "pc_update_exe/ui/process_window.h"

#include "pc_update_exe/util/updater_log.h"

namespace ui {

namespace {

const char kDownloadTag[] = "[UploadInfo4Download] total ==> ";

}  // namespace

ProcessWindow::ProcessWindow() = default;
ProcessWindow::~ProcessWindow() = default;

// Each row adds up to 100, so finishing the last stage gives exactly 100; a weight of 0 marks a
// stage that moves nothing. An unknown mode returns before the lock and keeps the old weights.
void ProcessWindow::SetStageWeights(int mode, bool single) {
  std::array<int, kStageCount> weights;
  if (single) {
    if (mode == 0 || mode == 1)
      weights = {0, 0, 0, 50, 10, 20, 20};
    else if (mode == 2 || mode == 3)
      weights = {0, 0, 0, 0, 20, 60, 20};
    else
      return;
  } else {
    switch (mode) {
      case 0: weights = {10, 10, 30, 20, 10, 10, 10}; break;
      case 1: weights = {0, 10, 40, 20, 10, 10, 10}; break;
      case 2: weights = {10, 5, 35, 0, 20, 20, 10}; break;
      case 3: weights = {0, 20, 30, 0, 20, 20, 10}; break;
      default: return;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  weights_ = weights;
}

std::array<int, ProcessWindow::kStageCount> ProcessWindow::stage_weights() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return weights_;
}

// With the default weights, stage 2 at 500 of 1000 gives 10 + 5 from the earlier stages plus 17
// (17.5 cut), so 32. |stage| must be below kStageCount and |divisor| not 0.
void ProcessWindow::StageProgress(int stage,
                                  const std::string& text,
                                  int value,
                                  int divisor,
                                  const char* log_tag,
                                  bool reset_at_full) {
  int overall = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < stage; ++i)
      overall += weights_[i];
    // Truncated toward zero, as the product is in floating point.
    overall += static_cast<int>(static_cast<double>(value) * weights_[stage] / divisor);
    // Only a report that brings neither progress nor a new text is dropped; a new text also stores
    // its own percentage, even a lower one.
    if (overall <= percent_ && text == status_text_)
      return;
    status_text_ = text;
    percent_ = overall;
  }
  UpdaterLog(kLogDebug, log_tag + std::to_string(overall));
  RefreshProgress();
  if (reset_at_full) {
    // This comes after the refresh, which must still see 100. Without it, later reports with the
    // same text would be dropped as not being ahead.
    std::lock_guard<std::mutex> lock(mutex_);
    if (percent_ == 100)
      percent_ = 0;
  }
}

// The text is stored even when |percent| is not ahead, but the window is then not refreshed; the
// text goes out with the next refresh.
void ProcessWindow::UpdateStatus(const std::string& text, int percent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_text_ = text;
    if (percent <= percent_)
      return;
    percent_ = percent;
  }
  RefreshProgress();
  std::lock_guard<std::mutex> lock(mutex_);
  if (percent_ == 100)
    percent_ = 0;
}

void ProcessWindow::UploadInfo4PatchDownload(const std::string& text, int percent) {
  StageProgress(0, text, percent, 100, kDownloadTag, true);
}

void ProcessWindow::UploadInfo4PatchUnzip(const std::string& text, int percent) {
  StageProgress(1, text, percent, 100, kDownloadTag, true);
}

void ProcessWindow::UploadInfo4PatchMerge(const std::string& text, int thousandths) {
  StageProgress(2, text, thousandths, 1000, kDownloadTag, true);
}

void ProcessWindow::UploadInfo4FullDownload(const std::string& text, int percent) {
  StageProgress(3, text, percent, 100, kDownloadTag, true);
}

void ProcessWindow::UploadInfo4FullUnzip(const std::string& text, int percent) {
  StageProgress(4, text, percent, 100, kDownloadTag, true);
}

void ProcessWindow::UploadInfo4FullReplace(const std::string& text, int percent) {
  StageProgress(5, text, percent, 100, kDownloadTag, true);
}

// The last stage keeps its 100 instead of starting again from 0.
void ProcessWindow::UploadInfo4ResInit(const std::string& text, int percent) {
  StageProgress(6, text, percent, 100, "[UploadInfo4ResInit] total ==> ", false);
}

std::string ProcessWindow::status_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_text_;
}

int ProcessWindow::percent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return percent_;
}

bool ProcessWindow::close_disabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return close_disabled_;
}

bool ProcessWindow::closed_by_user() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_by_user_;
}

void ProcessWindow::set_percent(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  percent_ = percent;
}

void ProcessWindow::set_close_disabled(bool disabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  close_disabled_ = disabled;
}

void ProcessWindow::set_closed_by_user(bool closed) {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_by_user_ = closed;
}

void ProcessWindow::GetProgress(std::string* text, int* percent) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *text = status_text_;
  *percent = percent_;
}

}  // namespace ui
