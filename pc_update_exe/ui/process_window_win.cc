/*
 * Runs the upgrade window on the main thread and lets worker and channel threads operate it. Other
 * threads never touch the controls: Post hands a task to the window's thread, and Call does the
 * same but blocks for the answer. Both go by the state in the shared Marshal, which holds tasks
 * back until CreateAndRun has built the window and drops them once WindowDestroyed or the
 * destructor has marked it gone. Button clicks and close messages end in HandleClose or Notify,
 * which report to the callbacks given to CreateAndRun.
 */
#include "pc_update_exe/ui/process_window_win.h"

#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QWidget>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/ui/confirm_dialog.h"
#include "pc_update_exe/ui/process_dialog.h"
#include "pc_update_exe/ui/queued_call.h"
#include "pc_update_exe/util/updater_log.h"

namespace ui {

namespace {

constexpr char kProgressSkin[] = "upgrade_progress_dialog_new.xml";

bool HasEnvironment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0';
}

// The one application of the process, made on the calling (main) thread when
// there is none yet and kept for the life of the process. Without a display
// (the daily silent run, CI) it runs offscreen; with one that cannot be
// reached it falls back to offscreen rather than end the process.
void EnsureApplication() {
  if (QApplication::instance() != nullptr)
    return;
  // A platform already named in the environment is left alone; a variable that is set but empty
  // counts as not set.
  if (!HasEnvironment("QT_QPA_PLATFORM")) {
    if (HasEnvironment("DISPLAY") || HasEnvironment("WAYLAND_DISPLAY")) {
      setenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen", 1);
    } else {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      UpdaterLog(kLogInfo, "ProcessWindowWin: no display, the window runs offscreen");
    }
  }
  // QApplication keeps referring to argc and argv for as long as it exists, so they are static
  // rather than local.
  static int argc = 1;
  static char program[] = "Prandel";
  static char* argv[] = {program, nullptr};
  new QApplication(argc, argv);
}

}  // namespace

// The mutex guards all the other fields as well as the answers of Call. The state only moves
// forward, to kAlive in CreateAndRun and to kGone at the end, so a window object serves one run.
// Queued tasks share ownership, which lets them check the state after the window object is gone.
struct ProcessWindowWin::Marshal {
  enum class State { kNotCreated, kAlive, kGone };

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::kNotCreated;
  std::thread::id window_thread;
  // Posted before the window existed.
  std::vector<std::function<void()>> pending;

  bool Alive() {
    std::lock_guard<std::mutex> lock(mutex);
    return state == State::kAlive;
  }
};

ProcessWindowWin::ProcessWindowWin() : marshal_(std::make_shared<Marshal>()) {}

// Marking the state first makes queued tasks, which hold a plain |this|, skip themselves, and the
// notification frees callers waiting in Call. The listener is stopped because this object is its
// handler.
ProcessWindowWin::~ProcessWindowWin() {
  {
    std::lock_guard<std::mutex> lock(marshal_->mutex);
    marshal_->state = Marshal::State::kGone;
    marshal_->pending.clear();
  }
  marshal_->changed.notify_all();
  if (listener_)
    listener_->Stop();
}

void ProcessWindowWin::Post(std::function<void()> task, bool queue) {
  std::unique_lock<std::mutex> lock(marshal_->mutex);
  if (marshal_->state == Marshal::State::kGone)
    return;
  if (marshal_->state == Marshal::State::kNotCreated) {
    marshal_->pending.push_back(std::move(task));
    return;
  }
  bool here = std::this_thread::get_id() == marshal_->window_thread;
  // The task runs without the lock because it may call Post or Call itself, and the mutex is not
  // recursive.
  lock.unlock();
  if (here && !queue) {
    task();
    return;
  }
  // The marshal outlives the window object: a task that arrives after the
  // window ended finds it gone and does nothing.
  std::shared_ptr<Marshal> marshal = marshal_;
  PostQueuedCall(QCoreApplication::instance(), [marshal, task = std::move(task)] {
    if (marshal->Alive())
      task();
  });
}

// Before the window exists, this must not be called on the thread that is to run CreateAndRun: the
// wait would block the very thread that has to create the window.
bool ProcessWindowWin::Call(std::function<bool()> task) {
  std::unique_lock<std::mutex> lock(marshal_->mutex);
  if (marshal_->state == Marshal::State::kGone)
    return false;
  if (marshal_->state == Marshal::State::kAlive &&
      std::this_thread::get_id() == marshal_->window_thread) {
    lock.unlock();
    return task();
  }
  struct Answer {
    bool done = false;
    bool value = false;
  };
  // Shared rather than on the stack, since the caller may stop waiting when the window goes while
  // the task is still running and about to write its answer.
  auto answer = std::make_shared<Answer>();
  std::shared_ptr<Marshal> marshal = marshal_;
  std::function<void()> run = [marshal, answer, task = std::move(task)] {
    bool value = marshal->Alive() ? task() : false;
    {
      // The waiter tests the answer under this same mutex, so the notification cannot slip in
      // between its test and its sleep.
      std::lock_guard<std::mutex> lock(marshal->mutex);
      answer->done = true;
      answer->value = value;
    }
    marshal->changed.notify_all();
  };
  if (marshal_->state == Marshal::State::kNotCreated) {
    // A worker started before the window: the answer comes once it exists.
    marshal_->pending.push_back(std::move(run));
  } else {
    // Posting with the mutex held is no deadlock: the queued call releases the hand-over lock
    // before |run| takes this mutex, and the wait below gives the mutex up.
    PostQueuedCall(QCoreApplication::instance(), std::move(run));
  }
  marshal_->changed.wait(lock, [&] {
    return answer->done || marshal_->state == Marshal::State::kGone;
  });
  return answer->done && answer->value;
}

// Accepts plain digits only: "360" builds up as 3, 36, 360, while "", "0", "-5" and "12px" give
// the default. The limit of 9 digits keeps the value at 999999999 or less, so the int cannot
// overflow.
int ProcessWindowWin::TipSpacingTwips(const std::string& skin_text) {
  if (skin_text.empty() || skin_text.size() > 9)
    return kDefaultTipSpacingTwips;
  int value = 0;
  for (char c : skin_text) {
    if (c < '0' || c > '9')
      return kDefaultTipSpacingTwips;
    value = value * 10 + (c - '0');
  }
  return value > 0 ? value : kDefaultTipSpacingTwips;
}

void ProcessWindowWin::CreateAndRun(ProcessCallBack* callbacks, bool silent) {
  app::MainApplication* application = app::MainApplication::GetInstance();
  // These members are filled before Create because GetSkinFile chooses the page by silent_ and
  // student_skin_.
  callbacks_ = callbacks;
  silent_ = silent;
  student_skin_ = application->is_student_;
  set_closed_by_user(false);
  target_version_ = application->GetUpdateInfoManager()->version();

  EnsureApplication();
  platform::dui::PaintManager::SetResourcePath(platform::dui::PaintManager::GetInstancePath());
  platform::dui::PaintManager::SetResourceZip("skin.dat");
  int error = Create(nullptr, true);
  if (error != platform::dui::kWindowOk)
    UpdaterLog(kLogError, "ProcessWindowWin: skin " + GetSkinFile() + " not shown, error " +
                              std::to_string(error));
  const std::string title = "Prandel" + application->product_tn_;
  SetWindowTitle(title);

  platform::dui::Control* tip = paint_manager()->FindControl("tipedit");
  if (tip != nullptr) {
    // The skin text of "tipedit" carries the line spacing, so it has to be read before the release
    // notes overwrite it.
    tip->SetLineSpacingTwips(TipSpacingTwips(tip->GetText()));
    tip->SetText(application->GetUpdateInfoManager()->content());
  }
  SetControlText("updateversion", target_version_);
  CenterWindow();
  RefreshTitle();
  if (!silent_)
    ShowWindow(true, true);

  // The early tasks are taken out under the lock and run after it is released, as they may post
  // again. The state is checked first so that a window already destroyed during its creation is
  // not marked alive again.
  std::vector<std::function<void()>> pending;
  {
    std::lock_guard<std::mutex> lock(marshal_->mutex);
    if (marshal_->state == Marshal::State::kNotCreated) {
      marshal_->state = Marshal::State::kAlive;
      marshal_->window_thread = std::this_thread::get_id();
      pending.swap(marshal_->pending);
    }
  }
  error = platform::os::WindowChannelListener::Start("Prandel", title, this, &listener_);
  if (error != 0)
    UpdaterLog(kLogError, "ProcessWindowWin: window channel not listening, error " +
                              std::to_string(error));
  // One of these tasks may close the window, for instance a CloseWindow made early, so the check
  // is repeated before each.
  for (std::function<void()>& task : pending) {
    if (IsWindow())
      task();
  }
  // With the window already gone, nothing would quit the loop, so it is not entered. loop_ points
  // to a local object and is cleared before that object goes.
  if (IsWindow()) {
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  if (listener_)
    listener_->Stop();
}

// The state changes before the loop quits, so tasks still queued do nothing and blocked callers
// get false instead of waiting for a loop that has ended.
void ProcessWindowWin::WindowDestroyed() {
  {
    std::lock_guard<std::mutex> lock(marshal_->mutex);
    marshal_->state = Marshal::State::kGone;
    marshal_->pending.clear();
  }
  marshal_->changed.notify_all();
  if (loop_ != nullptr)
    loop_->quit();
}

// Queued even on the window's own thread, so that a callback running inside a click can ask for
// the close without the window being destroyed beneath it.
void ProcessWindowWin::CloseWindow() {
  Post([this] { HandleMessage(kWmCloseWindow); }, true);
}

void ProcessWindowWin::HideWindow() {
  Post([this] { ShowWindow(false); });
}

bool ProcessWindowWin::ShowDiskFullDialog(const std::string& disk_name, int64_t free_size) {
  UpdaterLog(kLogInfo, "create disk full dialog,disk_name: " + disk_name +
                           " freesize: " + std::to_string(free_size));
  if (disk_name.empty() || free_size < 0)
    return false;
  // The arguments are captured by value because the caller may have returned before the task ends.
  return Call([this, disk_name, free_size] {
    ProcessDialog dialog(student_skin_);
    return dialog.Run(window(), disk_name, free_size);
  });
}

void ProcessWindowWin::RefreshProgress() {
  // The values of now: the caller may reset the percent right after.
  std::string text;
  int percent = 0;
  GetProgress(&text, &percent);
  // Text "Copying " at 42 puts "42%" into "display_text" and "Copying 42%" into "update_text"; a
  // page without these controls ignores the update.
  Post([this, text, percent] {
    const std::string shown = std::to_string(percent) + "%";
    SetControlText("display_text", shown);
    if (platform::dui::Control* progress = paint_manager()->FindControl("progress"))
      progress->SetValue(percent);
    SetControlText("update_text", text + shown);
  });
}

void ProcessWindowWin::ShowDonePage() {
  Post([this] {
    if (student_skin_) {
      SwitchPage("upgrade_done_dialog_new.xml");
    } else {
      SwitchPage("upgrade_done_dialog_sk.xml");
      SetControlText("updateversion", "V " + target_version_);
    }
  });
}

void ProcessWindowWin::ShowFailedPage(const std::string& text) {
  Post([this, text] {
    SwitchPage(student_skin_ ? "upgrade_failed_dialog_new.xml" : "upgrade_failed_dialog_sk.xml");
    SetControlText("failedtip", text);
  });
}

// The flag is set at once on the calling thread, so HandleClose already refuses a close while the
// change to the button is still queued.
void ProcessWindowWin::SetCloseDisabled(bool disabled) {
  set_close_disabled(disabled);
  Post([this, disabled] {
    if (platform::dui::Control* close = paint_manager()->FindControl("closebutton"))
      close->SetEnabled(!disabled);
  });
}

// The page is recognised by its "progress" control, the same test that HandleClose uses.
bool ProcessWindowWin::IsProgressPage() {
  return Call([this] { return paint_manager()->FindControl("progress") != nullptr; });
}

bool ProcessWindowWin::IsWindowShown() {
  return Call([this] { return IsWindowVisible(); });
}

std::string ProcessWindowWin::GetWindowClassName() const {
  return "Prandel";
}

std::string ProcessWindowWin::GetSkinFolder() const {
  return std::string();
}

std::string ProcessWindowWin::GetSkinFile() const {
  if (silent_)
    return "silent_upgrade_progress_dialog.xml";
  return student_skin_ ? kProgressSkin : "upgrade_main_window_sk.xml";
}

// The flag makes HandleMessage swallow messages that arrive while the controls are being replaced,
// so no close or destroy is acted on halfway through.
void ProcessWindowWin::SwitchPage(const std::string& skin_file) {
  layout_switching_ = true;
  int error = SwitchLayout(skin_file);
  if (error != platform::dui::kWindowOk)
    UpdaterLog(kLogError, "ProcessWindowWin: skin " + skin_file + " not shown, error " +
                              std::to_string(error));
  RefreshTitle();
  layout_switching_ = false;
  UpdaterLog(kLogInfo, "ProcessWindowWin: page " + skin_file + " shown");
}

// Must run once per layout, since it appends to what is there: a second run would turn "Update
// V2.1" into "Update V2.1 V2.1".
void ProcessWindowWin::RefreshTitle() {
  // The title control's own skin text, as the layout was just built.
  if (platform::dui::Control* title = paint_manager()->FindControl("updatetitle"))
    title->SetText(title->GetText() + " V" + target_version_);
}

void ProcessWindowWin::SetControlText(const std::string& name, const std::string& text) {
  if (platform::dui::Control* control = paint_manager()->FindControl(name))
    control->SetText(text);
}

long ProcessWindowWin::HandleMessage(unsigned message) {
  if (layout_switching_)
    return 0;
  switch (message) {
    case platform::dui::kWmDestroy:
      WindowDestroyed();
      return 0;
    case platform::dui::kWmClose:
      HandleClose();
      return 0;
    case platform::dui::kWmNcLButtonDblClk:
      return 0;
    case kWmCloseWindow:
      DestroyWindow();
      return 0;
    default:
      return WindowImplBase::HandleMessage(message);
  }
}

// A hidden window is destroyed without a question or a callback. On the progress page the user has
// to confirm first, while on the other pages the close goes straight to OnClose and closed_by_user
// stays as it was.
void ProcessWindowWin::HandleClose() {
  if (!IsWindow() || confirm_open_)
    return;
  if (!IsWindowVisible()) {
    DestroyWindow();
    return;
  }
  if (paint_manager()->FindControl("progress") != nullptr) {
    if (close_disabled())
      return;
    if (platform::dui::Control* cover = paint_manager()->FindControl("cover"))
      cover->SetVisible(true);
    // The modal dialog keeps handling events, so another close can arrive meanwhile; the flag
    // stops it from opening a second question.
    confirm_open_ = true;
    ConfirmDialog dialog(student_skin_);
    bool quit = dialog.Run(window());
    confirm_open_ = false;
    // Posted page switches may have replaced the layout meanwhile.
    if (platform::dui::Control* cover = paint_manager()->FindControl("cover"))
      cover->SetVisible(false);
    if (!quit)
      return;
    // Set before OnClose so that the callback can already see that the user ended the upgrade.
    set_closed_by_user(true);
  }
  if (callbacks_ != nullptr)
    callbacks_->OnClose();
  else
    DestroyWindow();
}

void ProcessWindowWin::Notify(const platform::dui::Notification& notification) {
  if (notification.type != "click")
    return;
  const std::string& name = notification.sender_name;
  if (name == "donebutton") {
    if (callbacks_ != nullptr)
      callbacks_->OnStartClient();
  } else if (name == "closebutton") {
    // Posted so that the click is finished before the close, which may destroy the window, is
    // handled.
    Post([this] { HandleMessage(platform::dui::kWmClose); }, true);
  } else if (name == "retrybutton") {
    // The old percentage has to go first, or the new run's reports would be measured against it
    // and UpdateStatus would not show lower values. Page and button are ready before OnRetry
    // starts the work.
    set_percent(0);
    SwitchPage(kProgressSkin);
    SetCloseDisabled(false);
    if (callbacks_ != nullptr)
      callbacks_->OnRetry();
  } else if (name == "downloadbutton") {
    if (callbacks_ != nullptr)
      callbacks_->OnDownLoad();
  }
}

int ProcessWindowWin::OnCopyData(int64_t, const std::string&) {
  // The window takes no notices.
  return -1;
}

// Called on the channel's thread, so the work is only queued; 0 says that the request was taken,
// not that the window has acted on it.
int ProcessWindowWin::OnActivate() {
  Post([this] { Activate(); }, true);
  return 0;
}

// Takes the same path as the close button, including the question on the progress page, unlike
// CloseWindow, which ends the window without asking.
int ProcessWindowWin::OnClose() {
  Post([this] { HandleMessage(platform::dui::kWmClose); }, true);
  return 0;
}

void ProcessWindowWin::Activate() {
  ShowWindow(true, true);
  QApplication::alert(window());
}

}  // namespace ui
