/*
 * Registers, finds and closes the browser process's top-level windows. Registration files a window
 * under one new id in two tables: root_windows_, which owns it and is used on the UI thread, and
 * titles_, which holds a weak link behind titles_lock_ so that other threads can search by title.
 * Message receivers sit in a third table under the same ids. Closing only asks a window to go; its
 * entries leave all three tables when OnRootWindowDestroyed is called, and that call also runs the
 * quit steps and stops the loop once no window is left.
 */
#include "src/browser/root_window_manager.h"

#include <ctime>

#include "platform/cef/command_line.h"
#include "src/browser/main_context.h"
#include "src/browser/main_message_loop.h"
#include "src/browser/temp_window_win.h"
#include "src/logging/logging.h"

namespace Corvane {

RootWindowManager::RootWindowManager(bool terminate_when_all_windows_closed,
                                     MainMessageLoop* loop, QuitSteps quit_steps)
    : terminate_when_all_windows_closed_(terminate_when_all_windows_closed),
      loop_(loop),
      quit_steps_(std::move(quit_steps)) {}

// The body fixes the release order: receivers first, windows last. Left to reverse declaration
// order, the windows would go before the temp window and the profile. Resetting
// shared_request_context_ gives up this reference only, so another holder keeps the profile alive.
RootWindowManager::~RootWindowManager() {
  message_receivers_.clear();
  shared_request_context_.reset();
  temp_window_.reset();
  root_windows_.clear();
}

void RootWindowManager::set_request_contexts(const platform::cef::CommandLine& command_line,
                                             ProfileSource source) {
  request_context_per_browser_ = command_line.HasSwitch("request-context-per-browser");
  request_context_shared_cache_ = command_line.HasSwitch("request-context-shared-cache");
  cache_path_switch_ =
      command_line.HasSwitch("cache-path") ? command_line.GetSwitchValue("cache-path") : "";
  // A shared profile that was already made is kept; a new source only affects profiles made from
  // now on.
  profile_source_ = std::move(source);
}

std::shared_ptr<QWebEngineProfile> RootWindowManager::GetRequestContext(
    RootWindow* /*root_window*/) {
  if (!profile_source_)
    return nullptr;
  if (request_context_per_browser_) {
    std::string cache_path = cache_path_switch_;
    // The time is appended without a separator, so "/data/c" at second 1700000000 becomes
    // "/data/c1700000000", a sibling of the folder and not a child. An empty path stays empty.
    if (!cache_path.empty() && !request_context_shared_cache_)
      cache_path += std::to_string(static_cast<long long>(std::time(nullptr)));
    return profile_source_(true, cache_path);
  }
  // A null result is not remembered as made, so the next call asks the source again.
  if (!shared_request_context_)
    shared_request_context_ = profile_source_(false, std::string());
  return shared_request_context_;
}

void RootWindowManager::set_temp_window(std::unique_ptr<TempWindowWin> temp_window) {
  temp_window_ = std::move(temp_window);
}

int RootWindowManager::CreateRootWindow(const RootWindowConfig& config) {
  RootWindowConfig resolved = config;
  // A window asked for without a page opens the client's main page.
  if (resolved.url.empty() && MainContext::Get())
    resolved.url = MainContext::Get()->GetMainUrl();
  std::shared_ptr<RootWindow> window = window_factory_ ? window_factory_(resolved) : nullptr;
  if (!window)
    return 0;
  // On the UI thread this registers the window before it returns, which is why last_window_id_ is
  // then this window's id. From another thread the registration would only be posted and the id
  // not yet assigned.
  OnRootWindowCreated(window);
  return last_window_id_;
}

void RootWindowManager::OnRootWindowCreated(std::shared_ptr<RootWindow> root_window) {
  if (!loop_->RunsTasksOnCurrentThread()) {
    // The task holds its own reference, which keeps the window alive until it runs. The manager is
    // captured as a plain pointer and must outlive the task.
    loop_->PostTask([this, root_window] { OnRootWindowCreated(root_window); });
    return;
  }
  // Counting up before use makes the first id 1, which leaves 0 free to mean "no window".
  ++last_window_id_;
  {
    // The title is read once, here; a later change of the window's title does not reach this
    // table. The weak link must be taken before root_window is moved from below.
    std::lock_guard<std::mutex> lock(titles_lock_);
    titles_[last_window_id_] = {root_window->GetWindowTitle(), root_window};
  }
  root_windows_[last_window_id_] = std::move(root_window);
  LOG(INFO) << "[RootWindowManager::OnRootWindowCreated] "
            << "root_window_id: " << last_window_id_;
}

std::shared_ptr<RootWindow> RootWindowManager::GetWindowForBrowser(int browser_id) const {
  for (const auto& entry : root_windows_) {
    const int id = entry.second->GetBrowserId();
    // A browser id of 0 matches nothing, even when a window reports 0 itself.
    if (id != 0 && id == browser_id)
      return entry.second;
  }
  return nullptr;
}

std::weak_ptr<RootWindow> RootWindowManager::FindOldestWindowWithTitle(
    const std::string& title) const {
  std::lock_guard<std::mutex> lock(titles_lock_);
  // The map runs in ascending id order, so the first live match is the oldest window. The link can
  // still expire after the lock is released, so the caller has to check what it locks.
  for (const auto& entry : titles_) {
    if (entry.second.first == title && !entry.second.second.expired())
      return entry.second.second;
  }
  return std::weak_ptr<RootWindow>();
}

int RootWindowManager::GetWindowIdForBrowser(int browser_id) const {
  for (const auto& entry : root_windows_) {
    const int id = entry.second->GetBrowserId();
    if (id != 0 && id == browser_id)
      return entry.first;
  }
  return 0;
}

std::shared_ptr<RootWindow> RootWindowManager::GetWindowByWindowId(
    const std::string& window_name) const {
  // Matches the window's name, not its number; when several share a name, the lowest id wins.
  for (const auto& entry : root_windows_) {
    if (entry.second->GetWindowName() == window_name)
      return entry.second;
  }
  return nullptr;
}

bool RootWindowManager::ActiveWindow(int window_id) {
  auto found = root_windows_.find(window_id);
  if (found == root_windows_.end()) {
    LOG(ERROR) << "[RootWindowManager::ActiveWindow] window_id does not exist: " << window_id;
    return false;
  }
  found->second->BringToTop();
  return true;
}

bool RootWindowManager::CloseWindow(int window_id) {
  auto found = root_windows_.find(window_id);
  if (found == root_windows_.end()) {
    LOG(ERROR) << "[RootWindowManager::CloseWindow] window_id does not exist: " << window_id;
    return false;
  }
  // The window may be destroyed, and leave the table, during Close.
  std::shared_ptr<RootWindow> window = found->second;
  // True means that closing was asked for, not that it is done: the entry goes only in
  // OnRootWindowDestroyed.
  window->Close(false);
  return true;
}

QWidget* RootWindowManager::GetWindowHandleFromWindowId(int window_id) {
  auto found = root_windows_.find(window_id);
  if (found == root_windows_.end()) {
    LOG(ERROR) << "[RootWindowManager::GetWindowHandleFromWindowId] window_id does not exist: "
               << window_id;
    return nullptr;
  }
  return found->second->GetWindowHandle();
}

bool RootWindowManager::AddChildWindowInfoToParentWindow(int parent_window_id, QWidget* child,
                                                         const ChildWindowInfo& info) {
  auto found = root_windows_.find(parent_window_id);
  if (found == root_windows_.end()) {
    LOG(ERROR) << "[RootWindowManager::AddChildWindowInfoToParentWindow] "
               << "window_id does not exist: " << parent_window_id;
    return false;
  }
  found->second->AttachChildWindow(child, info);
  return true;
}

void RootWindowManager::RegisterWindowFunction(
    int browser_id, std::shared_ptr<zarn::extension::IExtensionMethodCallback> receiver) {
  // Receivers are filed by window id, so the browser must already belong to a registered window;
  // otherwise the receiver is dropped. A second registration for the same window replaces the
  // first.
  const int window_id = GetWindowIdForBrowser(browser_id);
  if (window_id != 0)
    message_receivers_[window_id] = std::move(receiver);
}

bool RootWindowManager::SendWindowMessage(int window_id, const std::string& text) {
  const int length = static_cast<int>(text.size());
  if (window_id == -1) {
    // Copies: a receiver may register or close windows while it is answered.
    auto receivers = message_receivers_;
    for (const auto& entry : receivers)
      entry.second->OnSucceed(text.c_str(), length);
    return true;
  }
  auto found = message_receivers_.find(window_id);
  if (found == message_receivers_.end()) {
    LOG(ERROR) << "[RootWindowManager::SendWindowMessage] "
               << "message sends to window_id does not exist: " << window_id;
    return false;
  }
  // This reference keeps the receiver alive if the call replaces or erases its table entry.
  auto receiver = found->second;
  receiver->OnSucceed(text.c_str(), length);
  return true;
}

void RootWindowManager::CloseAllWindows(bool force) {
  if (!loop_->RunsTasksOnCurrentThread()) {
    loop_->PostTask([this, force] { CloseAllWindows(force); });
    return;
  }
  // Iterates over a copy because a window may leave root_windows_ while it closes, which would
  // invalidate the iterator. The copy also keeps each window alive until the loop ends.
  auto windows = root_windows_;
  for (const auto& entry : windows)
    entry.second->Close(force);
}

void RootWindowManager::OnExit(RootWindow* /*root_window*/) {
  LOG(INFO) << "[RootWindowManager::OnExit] OnExit";
  CloseAllWindows(false);
}

void RootWindowManager::OnRootWindowDestroyed(RootWindow* root_window) {
  LOG(INFO) << "[RootWindowManager::OnRootWindowDestroyed] "
            << "terminate_when_all_windows_closed_: " << terminate_when_all_windows_closed_
            << ", root_window size: " << root_windows_.size();
  for (auto it = root_windows_.begin(); it != root_windows_.end(); ++it) {
    if (it->second.get() == root_window) {
      // The receiver and title entries go first because their key is read through the iterator
      // that the erase below invalidates. titles_lock_ is released before that erase, which may
      // drop the last reference to the window.
      message_receivers_.erase(it->first);
      {
        std::lock_guard<std::mutex> lock(titles_lock_);
        titles_.erase(it->first);
      }
      root_windows_.erase(it);
      break;
    }
  }
  LOG(INFO) << "[RootWindowManager::OnRootWindowDestroyed] "
            << "Destroy End, root_window size: " << root_windows_.size();
  if (terminate_when_all_windows_closed_ && root_windows_.empty() && !quitting_) {
    // Set before the steps run, so a nested call from one of them cannot start the quit sequence
    // again. Steps left empty are skipped, and the loop is told to quit only after the last one.
    quitting_ = true;
    LOG(INFO) << "[RootWindowManager::OnRootWindowDestroyed] "
              << "All windows closed, quiting message loop";
    for (const auto* step :
         {&quit_steps_.close_single_instance, &quit_steps_.destroy_all_dynamic_lib,
          &quit_steps_.clear_event_sinks, &quit_steps_.flush_cookies}) {
      if (*step)
        (*step)();
    }
    loop_->Quit();
    LOG(INFO) << "[RootWindowManager::OnRootWindowDestroyed] quit message loop success";
  }
  LOG(INFO) << "[RootWindowManager::OnRootWindowDestroyed] exit";
}

}  // namespace Corvane
