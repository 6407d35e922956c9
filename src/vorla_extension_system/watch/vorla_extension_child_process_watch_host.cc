/*
 * Maps each watch id to the watcher that polls one child process, and lets the child's own FIN
 * message start that polling. Register creates the watcher, FilterMessage reads the FIN and passes
 * its process type to StartWatcher as the watch id, so an id must be registered before its FIN can
 * have an effect. Reports of a gone child go from the watcher straight to the callback given at
 * construction and do not change the map: an entry stays until UnRegister or the destructor stops
 * it.
 */
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watch_host.h"

#include <json/value.h>

#include <utility>

#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_message.h"

namespace vorla_extension {

VorlaExtensionChildProcessWatchHost::VorlaExtensionChildProcessWatchHost(
    WatchCallback watch_callback)
    : watch_callback_(std::move(watch_callback)) {}

VorlaExtensionChildProcessWatchHost::~VorlaExtensionChildProcessWatchHost() {
  // The map is emptied under the lock and the watchers are stopped after it, as each Stop waits
  // for a timer thread.
  std::map<std::string, platform::cef::RefPtr<VorlaExtensionChildProcessWatcher>> watchers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    watchers.swap(watchers_);
  }
  for (auto& entry : watchers)
    entry.second->Stop();
}

void VorlaExtensionChildProcessWatchHost::Register(const std::string& watch_id,
                                                   pid_t child_process,
                                                   bool start_polling) {
  std::lock_guard<std::mutex> guard(lock_);
  auto known = watchers_.find(watch_id);
  // The pid passed for a known id is ignored: after Register("a", 10), Register("a", 20) still
  // watches 10. A replacement child needs UnRegister first.
  if (known != watchers_.end()) {
    if (start_polling)
      known->second->Start();
    return;
  }
  platform::cef::RefPtr<VorlaExtensionChildProcessWatcher> watcher(
      new VorlaExtensionChildProcessWatcher(watch_id, period_ms_, child_process,
                                            watch_callback_));
  watchers_[watch_id] = watcher;
  LOG(INFO) << "[VorlaExtensionChildProcessWatchHost::Register]"
            << " ProcessWatcher: " << watch_id;
  if (start_polling)
    watcher->Start();
}

bool VorlaExtensionChildProcessWatchHost::UnRegister(const std::string& watch_id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = watchers_.find(watch_id);
  if (it == watchers_.end()) {
    LOG(WARNING) << "[WatcherHost::UnRegister] UnRegister Fail, " << watch_id
                 << " does not Existed";
    return false;
  }
  // Stop waits for the timer thread, so once this returns the removed watcher sends no more
  // reports. For the same reason UnRegister must not be called from the watch callback.
  it->second->Stop();
  watchers_.erase(it);
  LOG(DEBUG) << "[WatcherHost::UnRegister] UnRegister Success, " << watch_id << "Watcher Stop";
  return true;
}

void VorlaExtensionChildProcessWatchHost::StartWatcher(const std::string& watch_id) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = watchers_.find(watch_id);
    if (it == watchers_.end())
      return;
    LOG(INFO) << "[VorlaExtensionChildProcessWatchHost::StartWatcher] "
              << "ProcessWatcher: " << watch_id;
    // The result is not looked at: the event below is sent for every registered id, also when the
    // watcher already polled or has no process.
    it->second->Start();
  }
  // Reported outside the lock: nothing is called out while it is held.
  if (::ReportManager* reports = ::ReportManager::ExistingInstance()) {
    Json::Value event(Json::objectValue);
    event["watch_id"] = watch_id;
    event["process_watch"] = false;
    reports->ReportEvent("start_detect_extension", event);
  }
}

bool VorlaExtensionChildProcessWatchHost::FilterMessage(const ipc::IPCMessage& message) {
  // Of the answers only the pong is consumed; false leaves any other message to the caller.
  if (message.message_class == ipc::kMessageClassAnswer)
    return message.message_id == ipc::kPong;
  if (message.message_class != ipc::kMessageClassRequest || message.message_id != ipc::kFin)
    return false;
  ipc::content::ContentFIN fin;
  if (!ipc::ReadBody(message.payload, &fin)) {
    LOG(WARNING) << "[VorlaExtensionChildProcessWatchHost::FilterMessage] unreadable FIN dropped";
    // Still counts as consumed, so the caller does not handle the broken FIN as an ordinary
    // request.
    return true;
  }
  LOG(DEBUG) << "[VorlaExtensionChildProcessWatchHost::FilterMessage] receive FIN: "
             << fin.process_type;
  StartWatcher(fin.process_type);
  return true;
}

bool VorlaExtensionChildProcessWatchHost::IsRegistered(const std::string& watch_id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return watchers_.count(watch_id) != 0;
}

bool VorlaExtensionChildProcessWatchHost::IsPolling(const std::string& watch_id) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = watchers_.find(watch_id);
  return it != watchers_.end() && it->second->IsPolling();
}

int64_t VorlaExtensionChildProcessWatchHost::PollCount(const std::string& watch_id) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = watchers_.find(watch_id);
  // 0 means registered with no poll ended yet, which -1 keeps apart from an unknown id.
  return it == watchers_.end() ? -1 : it->second->poll_count();
}

void VorlaExtensionChildProcessWatchHost::set_period_ms(int64_t period_ms) {
  std::lock_guard<std::mutex> guard(lock_);
  // Not checked here: the watcher's constructor turns a period of 0 or less into the default.
  period_ms_ = period_ms;
}

}  // namespace vorla_extension
