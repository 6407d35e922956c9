/*
 * Takes the messages that arrive at the client's window entry and turns the acceptable ones into
 * work on the UI thread. A notice has to pass its kind, size, sender and JSON form, and then a
 * window with the right title must still live; the first test that fails decides the answer. Work
 * is posted as a task that holds its window weakly, so the sender's answer does not wait for the
 * window to act. Start gives the channel listener a pointer to this object, so the listener must
 * be stopped before the object goes, which the destructor ensures.
 */
#include "src/browser/upgrade_notice_listener.h"

#include <errno.h>

#include <utility>

#include "platform/cef/task_runner.h"
#include "src/browser/root_window_manager.h"
#include "src/browser/upgrade_notice.h"
#include "src/logging/logging.h"

namespace Corvane {

UpgradeNoticeListener::UpgradeNoticeListener(RootWindowManager* manager,
                                             std::string title,
                                             std::string program_folder)
    : manager_(manager), title_(std::move(title)), program_folder_(std::move(program_folder)) {}

UpgradeNoticeListener::~UpgradeNoticeListener() {
  Stop();
}

int UpgradeNoticeListener::Start(const std::string& window_class) {
  const int error =
      platform::os::WindowChannelListener::Start(window_class, title_, this, &listener_);
  if (error == EADDRINUSE) {
    LOG(WARNING) << "[RootWindowWin] another client already listens as " << window_class << " / "
                 << title_ << ", this one takes no updater notices";
  } else if (error != 0) {
    LOG(ERROR) << "[RootWindowWin] no window entry for the updater, error_code = " << error;
  }
  return error;
}

void UpgradeNoticeListener::Stop() {
  // The pointer is empty before Start and again after Stop, so the destructor's call does nothing
  // more when Stop has already run.
  if (listener_)
    listener_->Stop();
  listener_.reset();
}

// This form carries no pid or uid, so there is nothing the updater test could check.
int UpgradeNoticeListener::OnCopyData(int64_t, const std::string&) {
  return platform::os::kWindowRefused;
}

int UpgradeNoticeListener::OnCopyDataFrom(const platform::os::WindowMessagePeer& peer,
                                          int64_t data_kind,
                                          const std::string& bytes) {
  if (data_kind != 0) {
    LOG(WARNING) << "[RootWindowWin::CopyDataReceived] refused, dwData = " << data_kind;
    return platform::os::kWindowRefused;
  }
  if (bytes.size() > platform::os::kMaxWindowMessageBytes)
    return platform::os::kWindowPayloadTooLarge;
  // The notice can start an upgrade run: only the updater beside this client
  // may send it.
  if (!IsUpdaterProcess(peer.pid, peer.uid, program_folder_)) {
    LOG(WARNING) << "[RootWindowWin::CopyDataReceived] refused, pid " << peer.pid
                 << " is not this client's updater";
    return platform::os::kWindowRefused;
  }
  UpgradeNotice notice;
  if (!ParseUpgradeNotice(bytes, &notice)) {
    LOG(WARNING) << "[RootWindowWin::CopyDataReceived] refused, not a JSON object";
    return platform::os::kWindowRefused;
  }
  // Expired covers both a title that no window carries and a window that went away meanwhile.
  std::weak_ptr<RootWindow> window = manager_->FindOldestWindowWithTitle(title_);
  if (window.expired())
    return platform::os::kWindowRefused;
  // Answered before any dialog: the updater waits for the answer, and the
  // dialog may stay open for as long as the user likes.
  const bool posted = platform::cef::PostTask(platform::cef::TID_UI, [window, notice] {
    if (std::shared_ptr<RootWindow> target = window.lock())
      target->OnUpgradeNotice(notice);
  });
  // Zero means that the task was queued, not that the window has seen the notice: if the window
  // goes before the task runs, lock() gives null and the notice is dropped.
  return posted ? 0 : platform::os::kWindowRefused;
}

int UpgradeNoticeListener::OnActivate() {
  return platform::os::kWindowRefused;
}

int UpgradeNoticeListener::OnClose() {
  std::weak_ptr<RootWindow> window = manager_->FindOldestWindowWithTitle(title_);
  if (window.expired())
    return platform::os::kWindowRefused;
  // The window is captured by value because the task can run after this call has returned.
  const bool posted = platform::cef::PostTask(platform::cef::TID_UI, [window] {
    if (std::shared_ptr<RootWindow> target = window.lock())
      target->Close(false);
  });
  return posted ? 0 : platform::os::kWindowRefused;
}

}  // namespace Corvane
