// The recovery of a process host: a child found gone or hung is cut off,
// killed and started again, its extensions reloaded and the requests that
// waited for it sent again.
#include "src/vorla_extension_system/host/vorla_extension_process_host.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "src/logging/logging.h"
#include "src/vorla_extension_system/host/vorla_extension_callback_ids.h"
#include "src/vorla_extension_system/host/vorla_extension_process_host_internal.h"
#include "src/vorla_extension_system/host/vorla_extension_reports.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watch_host.h"

namespace vorla_extension {

using process_host_internal::ExtensionOfRequest;
using process_host_internal::IdAnswer;

void VorlaExtensionProcessHost::FailPendingRequests() {
  // Each answer goes through the client host, which drops the pending entry.
  std::vector<std::pair<int32_t, std::string>> waiting;
  for (const auto& entry : pending_messages_)
    waiting.emplace_back(entry.first, ExtensionOfRequest(entry.second, nullptr));
  for (const auto& request : waiting) {
    client_host_->OnMethodCallback(request.first, kChildNotStarted,
                                   IdAnswer(request.second, false));
    DropPending(request.first);
  }
}

void VorlaExtensionProcessHost::DropRequestThatEndedTheReplay() {
  int32_t oldest = 0;
  uint64_t oldest_order = 0;
  for (const auto& order : pending_order_) {
    if (oldest_order == 0 || order.second < oldest_order) {
      oldest = order.first;
      oldest_order = order.second;
    }
  }
  const bool reached = oldest_order != 0 && (!replayed_ids_.count(oldest) || reloads_answered_);
  replayed_ids_.clear();
  if (!reached || ++deaths_at_request_[oldest] < kDeathsBeforeDrop)
    return;
  auto found = pending_messages_.find(oldest);
  if (found == pending_messages_.end())
    return;
  std::string method;
  const std::string extension_id = ExtensionOfRequest(found->second, &method);
  LOG(WARNING) << "[VorlaExtensionProcessHost::OnExtensionProcessBroken] " << kDeathsBeforeDrop
               << " children died at this request; dropped from the recovery: " << extension_id
               << " " << method << ", callback id = " << oldest;
  Json::Value event(Json::objectValue);
  event["extension_id"] = extension_id;
  event["method"] = method;
  event["process_type"] = process_name_;
  ReportExtensionEvent("extension_recovery_call_dropped", event);
  client_host_->OnMethodCallback(oldest, kChildNotStarted, IdAnswer(extension_id, false));
  DropPending(oldest);
}

void VorlaExtensionProcessHost::RegisterWatcher(const std::string& /*extension_id*/) {
  // The watcher is named by the process, whichever extension loads.
  channel_host_->RegisterWatcher(process_name_, child_process_, true);
}

bool VorlaExtensionProcessHost::IsWatched(const std::string& watch_id) const {
  auto watch = channel_host_->watch_host();
  return watch && watch->IsRegistered(watch_id);
}

bool VorlaExtensionProcessHost::OnMessageReceived(const ipc::IPCMessage& message) {
  // Only the answers of this host's reloads matter here: they tell that the
  // child now running has reached the requests a recovery sent again.
  if (reloads_answered_ || message.message_class != ipc::kMessageClassAnswer ||
      message.message_id != ipc::kMethodCallBack ||
      message.source_queue_id != channel_host_->child_queue_id()) {
    return false;
  }
  ipc::content::ContentMethodCallBack body;
  // The child takes requests in order: the answer of the last reload comes
  // after the others.
  if (ipc::ReadBody(message.payload, &body) && !reload_ids_.empty() &&
      body.callback_id == reload_ids_.back()) {
    reloads_answered_ = true;
  }
  return false;
}

void VorlaExtensionProcessHost::OnChildProcessGone(const std::string& watch_id, pid_t child) {
  if (child != child_process_ || !IsWatched(watch_id)) {
    LOG(INFO) << "[VorlaExtensionProcessHost::OnChildProcessGone] ignored the report of "
              << watch_id << " about process " << child << "; the child now is " << child_process_;
    return;
  }
  OnExtensionProcessBroken(watch_id);
}

void VorlaExtensionProcessHost::OnChildHung(int64_t child_queue_id,
                                            vorla_extension::ipc::ChildHang hang) {
  if (child_queue_id != channel_host_->child_queue_id()) {
    LOG(INFO) << "[VorlaExtensionProcessHost::OnChildHung] ignored the report about queue "
              << child_queue_id << "; the child's queue now is " << channel_host_->child_queue_id();
    return;
  }
  LOG(WARNING) << "[VorlaExtensionProcessHost::OnChildHung] " << process_name_
               << (hang == vorla_extension::ipc::ChildHang::kWorkerHang
                       ? " worker hang: its worker did not answer a ping"
                       : " has stopped reading")
               << "; recovered as a crash";
  OnExtensionProcessBroken(process_name_);
}

void VorlaExtensionProcessHost::OnExtensionProcessBroken(const std::string& watch_id) {
  LOG(INFO) << "[VorlaExtensionProcessHost::OnExtensionProcessBroken] "
            << "process_id " << watch_id;
  UnRegisterWatchers();
  const int64_t dead_queue_id = channel_host_->child_queue_id();
  channel_host_->CutChannel();
  if (KillChildProcess(process_name_)) {
    LOG(DEBUG) << "[VorlaExtensionProcessHost::OnExtensionProcessBroken] " << watch_id
               << " is broken, kill it success";
  } else {
    LOG(DEBUG) << "[VorlaExtensionProcessHost::OnExtensionProcessBroken] " << watch_id
               << " is broken, kill it, but it is not exist";
  }
  // The dead child can no longer remove its blocks: every block named after
  // its queue goes (its frame blocks are anonymous and went with it).
  if (dead_queue_id != -1)
    ipc::RemoveOwnedBlocks(dead_queue_id);
  Json::Value event(Json::objectValue);
  event["watch_id"] = watch_id;
  event["process_watch"] = watch_id == process_name_;
  ReportExtensionEvent("extension_heartbaet_timeout", event);

  if (!IsNeedRecoveryExtension(watch_id))
    return;
  DropRequestThatEndedTheReplay();
  LaunchChildProcess(process_name_, watch_id, true);
  if (start_failed_) {
    FailPendingRequests();
    return;
  }
  RecoverLoadExtension();
  SendNotConsumedMessage();
}

bool VorlaExtensionProcessHost::IsNeedRecoveryExtension(const std::string& watch_id) {
  auto found = recovery_counts_.find(watch_id);
  if (found == recovery_counts_.end()) {
    recovery_counts_[watch_id] = 1;
    return true;
  }
  const int count = found->second;
  LOG(INFO) << "[VorlaExtensionProcessHost::IsNeedRecoveryExtension] extension_id = " << watch_id
            << ", recovery_count = " << count;
  if (count >= kMaxRecoveries) {
    if (settings_->failure_notifier)
      settings_->failure_notifier->NotifyRecoveryFailure();
    ExitBrowserProcess(watch_id);
    // Only an exit hook that returns (a test's) gets here: nothing more is
    // recovered for this watch id.
    return false;
  }
  found->second = count + 1;
  return true;
}

bool VorlaExtensionProcessHost::RecoverLoadExtension() {
  // The last child's reload answers can no longer arrive.
  ReleaseReloadIds();
  reloads_answered_ = loaded_extensions_.empty();
  Json::Value ids(Json::arrayValue);
  for (const auto& entry : loaded_extensions_) {
    ipc::content::ContentLoadExtension body = entry.second;
    // The page's Load was answered by the last child; the reload's answer must
    // not reach it again, so it carries an id that no page callback holds.
    body.callback_id = settings_->callback_ids->MakeFreeId();
    settings_->callback_ids->Retain(body.callback_id);
    reload_ids_.push_back(body.callback_id);
    ipc::IPCMessage message;
    if (!ipc::BuildRecoverLoadExtension(body, &message))
      continue;
    message.callback_id = body.callback_id;
    LOG(INFO) << "[VorlaExtensionProcessHost::RecoverLoadExtension] "
              << "Start RecoverLoad: " << entry.first;
    channel_host_->Send(message);
    RegisterWatcher(entry.first);
    ids.append(entry.first);
  }
  Json::Value event(Json::objectValue);
  event["extension_ids"] = ids;
  event["process_type"] = process_name_;
  ReportExtensionEvent("extension_crash_recovery", event);
  return true;
}

void VorlaExtensionProcessHost::SendNotConsumedMessage() {
  if (pending_messages_.empty()) {
    LOG(DEBUG) << "[VorlaExtensionProcessHost::SendNotConsumedMessage]"
               << " message_map is empty";
    return;
  }
  // In the order the page sent them, not in the order of their ids.
  std::vector<std::pair<uint64_t, int32_t>> ordered;
  for (const auto& entry : pending_messages_) {
    auto order = pending_order_.find(entry.first);
    ordered.emplace_back(order == pending_order_.end() ? 0 : order->second, entry.first);
  }
  std::sort(ordered.begin(), ordered.end());
  for (const auto& entry : ordered) {
    if (!channel_host_->Send(pending_messages_[entry.second])) {
      FailRequest(entry.second, pending_messages_[entry.second]);
      continue;
    }
    replayed_ids_.insert(entry.second);
    LOG(DEBUG) << "[VorlaExtensionProcessHost::SendNotConsumedMessage]"
               << "Resend NotConsumedMessage, callback id = " << entry.second;
  }
}

void VorlaExtensionProcessHost::UnRegisterWatchers() {
  const int type = settings_->process_configs.GetHeartbeatMonitorType(process_name_);
  if (type == Corvane::VorlaExtensionProcessConfig::kMonitorProcess) {
    channel_host_->UnRegisterWatcher(process_name_);
  } else if (type == Corvane::VorlaExtensionProcessConfig::kMonitorExtension) {
    for (const auto& entry : loaded_extensions_)
      channel_host_->UnRegisterWatcher(entry.first);
  }
}

void VorlaExtensionProcessHost::ExitBrowserProcess(const std::string& watch_id) {
  Json::Value event(Json::objectValue);
  event["extension_id"] = watch_id;
  event["process_watch"] = watch_id == process_name_;
  ReportExtensionEvent("extension_browser_exception_exit", event);
  if (settings_->exit_hook)
    settings_->exit_hook->ExitBrowserProcess(kExtensionFailureExitCode);
}

}  // namespace vorla_extension
