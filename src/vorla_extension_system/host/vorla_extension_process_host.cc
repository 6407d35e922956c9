/*
 * Carries page requests to one child process and keeps each until it is settled. A request gets a
 * callback id, registers the page's callback, is stored as pending and only then goes to the
 * channel; if the child never started or its queue refuses the message, the page gets a failure
 * answer instead. SendRequest and DropPending keep the pending maps and the retained callback ids
 * in step. Messages from the child pass a filter on event ids before the dispatcher offers them to
 * its listeners. A launch records the child's state, reports it and puts a started child under
 * watch.
 */
#include "src/vorla_extension_system/host/vorla_extension_process_host.h"

#include "src/vorla_extension_system/host/vorla_extension_process_host_internal.h"

#include "platform/cef/task_runner.h"
#include "src/logging/logging.h"
#include "src/vorla_extension_system/host/vorla_extension_callback_ids.h"
#include "src/vorla_extension_system/host/vorla_extension_child_process_launcher.h"
#include "src/vorla_extension_system/host/vorla_extension_reports.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watch_host.h"

namespace vorla_extension {
namespace {

// Gives 0 when the list is no array, is too short or holds something other than an int there. The
// checks come first because jsoncpp fails on indexing a non-array and on converting an unsuitable
// value.
int ItemInt(const Json::Value& list, Json::ArrayIndex index) {
  if (!list.isArray() || index >= list.size() || !list[index].isInt())
    return 0;
  return list[index].asInt();
}

// An empty string stands for a missing item and for one of another type: a number 5 is not turned
// into "5".
std::string ItemString(const Json::Value& list, Json::ArrayIndex index) {
  if (!list.isArray() || index >= list.size() || !list[index].isString())
    return std::string();
  return list[index].asString();
}

// Only a JSON true counts: 1 or "true" in this place gives false.
bool ItemBool(const Json::Value& list, Json::ArrayIndex index) {
  if (!list.isArray() || index >= list.size() || !list[index].isBool())
    return false;
  return list[index].asBool();
}

// A request whose body could not be written still goes out, without a body.
ipc::IPCMessage RequestWithoutBody(int32_t message_id) {
  // The message id still tells the child which request this is; SendRequest adds the callback id
  // before the message leaves.
  ipc::IPCMessage message;
  message.message_class = ipc::kMessageClassRequest;
  message.message_id = message_id;
  return message;
}

// A child speaks only for the plug-ins it hosts: an event under another
// extension's id, or under the host's own "framework", would reach every page
// listener of that id as if it came from there.
bool EventNamesHostedExtension(const ipc::IPCMessage& message,
                               const std::set<std::string>& hosted,
                               const std::string& process_name) {
  // Only OnEvent answers are checked; other messages pass without their body being read.
  if (message.message_class != ipc::kMessageClassAnswer || message.message_id != ipc::kOnEvent)
    return true;
  ipc::content::Msg_BrowserEventNotifyClientHost_OnEvent_Content body;
  if (!ipc::ReadBody(message.payload, &body))
    return true;  // the event host drops it with its own log line
  // With hosted ids {"a"}, an event of "a" passes and one of "b" is dropped. "framework" is
  // refused even if a load has put it into the set.
  if (hosted.count(body.extension_id) && body.extension_id != "framework")
    return true;
  LOG(WARNING) << "[VorlaExtensionProcessHost::OnMessageReceived] dropped an event of "
               << body.extension_id << " from " << process_name
               << ", which does not host that extension";
  return false;
}

}  // namespace

namespace process_host_internal {

// The in-process host's answer form: {"<extension id>": value}.
std::string IdAnswer(const std::string& extension_id, const Json::Value& value) {
  // For extension "a" and the value false this gives the styled JSON text of {"a": false}.
  Json::Value answer(Json::objectValue);
  answer[extension_id] = value;
  return answer.toStyledString();
}

// The extension id a request names, and for a call its method.
std::string ExtensionOfRequest(const ipc::IPCMessage& request, std::string* method) {
  // The message id picks the body type to read. An unreadable body and an id outside these four
  // both give an empty string. |method| is written only for a call whose body was read, so the
  // caller must initialise it.
  ipc::content::ContentLoadExtension load;
  ipc::content::ContentUnLoadExtension unload;
  ipc::content::ContentGetExtensionStatus status;
  ipc::content::ContentCallMethod call;
  const std::string& payload = request.payload;
  switch (request.message_id) {
    case 2002:
      return ipc::ReadBody(payload, &load) ? load.extension_id : "";
    case 2004:
      return ipc::ReadBody(payload, &unload) ? unload.extension_id : "";
    case 2005:
      return ipc::ReadBody(payload, &status) ? status.extension_id : "";
    case 2006:
      if (!ipc::ReadBody(payload, &call))
        return "";
      if (method)
        *method = call.method;
      return call.extension_id;
    default:
      return "";
  }
}

}  // namespace process_host_internal

using process_host_internal::ExtensionOfRequest;
using process_host_internal::IdAnswer;

VorlaExtensionProcessHost::VorlaExtensionProcessHost(
    const std::string& process_name,
    std::shared_ptr<const VorlaExtensionHostSettings> settings)
    : settings_(std::move(settings)), process_name_(process_name) {
  // The message handler captures copies instead of the host, so it does not depend on the host's
  // lifetime. The id set is shared, not copied: ids that LoadExtension inserts later are seen by
  // the handler.
  platform::cef::RefPtr<VorlaExtensionMessageDispatcher> dispatcher = settings_->dispatcher;
  std::shared_ptr<const std::set<std::string>> event_ids = event_ids_;
  const std::string host_name = process_name_;
  channel_host_ = new ipc::VorlaIpcChannelHost(
      settings_->messager, process_name_,
      [dispatcher, event_ids, host_name](const ipc::IPCMessage& message) {
        if (!EventNamesHostedExtension(message, *event_ids, host_name))
          return;
        if (dispatcher)
          dispatcher->OnMessageReceived(message);
      },
      settings_->hung_after_ms, settings_->worker_hung_after_ms);
  if (settings_->watch_period_ms > 0 && channel_host_->watch_host())
    channel_host_->watch_host()->set_period_ms(settings_->watch_period_ms);
  client_host_ = new VorlaExtensionClientHost(this, settings_->callback_ids);
  // Cleared by the destructor, on this thread, before any report can run.
  channel_host_->SetWatchReportHandler([this](const std::string& watch_id, pid_t child) {
    OnChildProcessGone(watch_id, child);
  });
  channel_host_->SetHungHandler(
      [this](int64_t child_queue_id, vorla_extension::ipc::ChildHang hang) {
        OnChildHung(child_queue_id, hang);
      });
  // The dispatcher offers messages in this order, the host before its client host. It also holds a
  // reference to both, so neither can go before it is removed from there.
  if (dispatcher) {
    dispatcher->AddListener(platform::cef::RefPtr<VorlaExtensionIPCListener>(this));
    dispatcher->AddListener(platform::cef::RefPtr<VorlaExtensionIPCListener>(client_host_.get()));
  }
  // Comes last, so that the handlers and listeners are in place before the child can send
  // anything. No recovery is counted yet, so the launch is reported as "start".
  child_process_ = LaunchChildProcess(process_name_, std::string(), false);
}

VorlaExtensionProcessHost::~VorlaExtensionProcessHost() {
  LOG(INFO) << "[VorlaExtensionProcessHost::~VorlaExtensionProcessHost]";
  // Both handlers capture a plain pointer to this host. They and the client host's delegate are
  // cut off before the remaining state is torn down.
  channel_host_->SetWatchReportHandler(nullptr);
  channel_host_->SetHungHandler(nullptr);
  client_host_->ClearDelegate();
  // Each pass erases the first entry, so the loop ends, and releases its callback id. DropPending
  // takes the id by value because the map key it comes from is erased.
  while (!pending_messages_.empty())
    DropPending(pending_messages_.begin()->first);
  ReleaseReloadIds();
}

// The list holds the request id, extension id, version and recover flag, in that order.
void VorlaExtensionProcessHost::LoadExtension(const std::string& name,
                                              const Json::Value& list,
                                              BrowserRef browser) {
  const std::string extension_id = ItemString(list, 1);
  int32_t callback_id = 0;
  if (!BeginRequest(name, list, browser, &callback_id))
    return;

  ipc::content::ContentLoadExtension body;
  body.extension_id = extension_id;
  body.version = ItemString(list, 2);
  body.recover = ItemBool(list, 3);
  body.callback_id = callback_id;
  // On a refusal the page has already been answered; leaving here keeps the extension unrecorded,
  // unwatched and unreported.
  if (!SendRequestBody(callback_id, body, &ipc::BuildLoadExtension, ipc::kLoadExtension))
    return;
  // Recorded once the load is sent, not once it succeeds: HasLoaded is true before the child has
  // answered.
  loaded_extensions_[extension_id] = body;
  event_ids_->insert(extension_id);
  LOG(INFO) << "[VorlaExtensionProcessHost::LoadExtension] "
            << "[load] Start Load: " << extension_id;
  RegisterWatcher(extension_id);

  Json::Value event(Json::objectValue);
  event["extension_id"] = extension_id;
  event["process_type"] = process_name_;
  ReportExtensionEvent("load_extension", event);
}

void VorlaExtensionProcessHost::UnLoadExtension(const std::string& name,
                                                const Json::Value& list,
                                                BrowserRef browser) {
  const std::string extension_id = ItemString(list, 1);
  if (start_failed_) {
    AnswerAtOnce(name, list, browser, kChildNotStarted, false);
    return;
  }
  int32_t callback_id = 0;
  if (!BeginRequest(name, list, browser, &callback_id))
    return;
  // The answered callbacks of the extension go once the unload succeeded:
  // a plug-in that refused it stays loaded and may still answer them.
  client_host_->MarkUnload(callback_id);

  ipc::content::ContentUnLoadExtension body;
  body.extension_id = extension_id;
  body.callback_id = callback_id;
  // A refused unload leaves the extension recorded and watched, since the child did not take the
  // request.
  if (!SendRequestBody(callback_id, body, &ipc::BuildUnLoadExtension, ipc::kUnLoadExtension))
    return;
  // HasLoaded turns false before the child has answered. event_ids_ keeps the id, so events of a
  // plug-in that refused the unload still pass.
  loaded_extensions_.erase(extension_id);

  // The watcher is removed only if the extension's configuration enables the heartbeat monitor; an
  // extension without a configuration entry is skipped.
  auto item = settings_->process_configs.GetExtensionConfigItem(extension_id);
  if (item && item->enable_heartbeat_monitor)
    channel_host_->UnRegisterWatcher(extension_id);
}

void VorlaExtensionProcessHost::GetExtensionStatus(const std::string& name,
                                                   const Json::Value& list,
                                                   BrowserRef browser) {
  int32_t callback_id = 0;
  if (!BeginRequest(name, list, browser, &callback_id))
    return;
  ipc::content::ContentGetExtensionStatus body;
  body.extension_id = ItemString(list, 1);
  body.callback_id = callback_id;
  // The result can be ignored: a refused request has been answered by then, and nothing recorded
  // here depends on it.
  SendRequestBody(callback_id, body, &ipc::BuildGetExtensionStatus, ipc::kGetExtensionStatus);
}

// The list holds the request id, extension id, method and params. Params must already be text: an
// object in that place reaches the child as an empty string.
void VorlaExtensionProcessHost::CallMethod(const std::string& name,
                                           const Json::Value& list,
                                           BrowserRef browser) {
  const std::string extension_id = ItemString(list, 1);
  const std::string method = ItemString(list, 2);
  const std::string params = ItemString(list, 3);
  int32_t callback_id = 0;
  if (!BeginRequest(name, list, browser, &callback_id))
    return;
  if (method == "TakeSnapshot")
    LOG(DEBUG) << "[VorlaExtensionProcessHost::CallMethod] TakeSnapshot";
  // A test hook that kills and restarts the child; in the online environment
  // it is an ordinary method name.
  if (method == "testrecover" && settings_->environment != "online") {
    // Run as a task of its own: the page operation holds the system
    // manager's lock, and the failure box's loop may bring the next page
    // operation onto this thread.
    platform::cef::RefPtr<VorlaExtensionProcessHost> self(this);
    // The task's own reference keeps the host alive until it has run.
    platform::cef::PostTask(platform::cef::TID_UI, [self, extension_id]() {
      self->OnExtensionProcessBroken(extension_id);
    });
    return;
  }
  LOG(DEBUG) << "[VorlaExtensionProcessHost::CallMethod] [IPC]" << extension_id
             << " callback id= " << callback_id << " " << method << " " << params;
  ipc::content::ContentCallMethod body;
  body.extension_id = extension_id;
  body.method = method;
  body.params = params;
  body.callback_id = callback_id;
  SendRequestBody(callback_id, body, &ipc::BuildCallMethod, ipc::kCallMethod);
}

bool VorlaExtensionProcessHost::BeginRequest(const std::string& name,
                                             const Json::Value& list,
                                             const BrowserRef& browser,
                                             int32_t* callback_id) {
  if (start_failed_) {
    AnswerAtOnce(name, list, browser, kChildNotStarted, false);
    return false;
  }
  *callback_id = MakeCallbackId(ItemInt(list, 0), browser);
  // Registered before anything is sent, so that a refused send can already be answered through
  // this callback.
  client_host_->AddCallback(ItemInt(list, 0), *callback_id, name, browser, ItemString(list, 1));
  return true;
}

// |build| and |message_id| must belong to the same message. The id is used only when the builder
// fails, so a mismatch would not show in ordinary requests.
template <typename Body>
bool VorlaExtensionProcessHost::SendRequestBody(int32_t callback_id,
                                                const Body& body,
                                                bool (*build)(const Body&, ipc::IPCMessage*),
                                                int32_t message_id) {
  ipc::IPCMessage message;
  if (!build(body, &message))
    message = RequestWithoutBody(message_id);
  return SendRequest(callback_id, std::move(message));
}

// Here the extension id is the list's first item, as there is no request id. No callback is
// registered and nothing is stored, so the page gets no answer and the message is not kept as
// pending.
void VorlaExtensionProcessHost::ExtensionCrashTest(const Json::Value& list) {
  ipc::content::ContentExtensionCrashTest body;
  body.extension_id = ItemString(list, 0);
  ipc::IPCMessage message;
  if (ipc::BuildExtensionCrashTest(body, &message))
    channel_host_->Send(message);
}

// Bypasses the pending maps: a message refused here is reported only by the return value.
bool VorlaExtensionProcessHost::Send(const ipc::IPCMessage& message) {
  return channel_host_->Send(message);
}

void VorlaExtensionProcessHost::RemoveBrowser(int browser_id) {
  for (int callback_id : client_host_->RemoveBrowser(browser_id))
    DropPending(callback_id);
}

// The request is settled once its callback is used up, so it must not stay among those a recovery
// sends again.
void VorlaExtensionProcessHost::OnCallbackConsumed(int callback_id) {
  DropPending(callback_id);
}

// Compares with the queue the channel holds for its child now, so an answer from any other queue
// is refused.
bool VorlaExtensionProcessHost::AcceptsAnswerFrom(int64_t source_queue_id) {
  return source_queue_id == channel_host_->child_queue_id();
}

// A request without a browser counts as browser 0.
int32_t VorlaExtensionProcessHost::MakeCallbackId(int request_id, const BrowserRef& browser) {
  return settings_->callback_ids->MakeCallbackId(request_id,
                                                 browser ? browser->GetIdentifier() : 0);
}

// The request is stored before it is sent, so a refusal is undone by the same DropPending that
// ends any other request. An id that is already pending is not retained again: two sends under id
// 7 make one Retain, matching the one Release.
bool VorlaExtensionProcessHost::SendRequest(int32_t callback_id, ipc::IPCMessage message) {
  message.callback_id = callback_id;
  auto existing = pending_messages_.find(callback_id);
  if (existing == pending_messages_.end())
    settings_->callback_ids->Retain(callback_id);
  pending_messages_[callback_id] = message;
  // The counter rises before use, so the first request gets 1. Sending again under a pending id
  // moves that request to the end of the order.
  pending_order_[callback_id] = ++next_request_order_;
  // A new request under this id starts with no deaths counted and does not count as one replayed
  // by a recovery.
  deaths_at_request_.erase(callback_id);
  replayed_ids_.erase(callback_id);
  if (channel_host_->Send(message))
    return true;
  FailRequest(callback_id, message);
  return false;
}

void VorlaExtensionProcessHost::FailRequest(int32_t callback_id, const ipc::IPCMessage& request) {
  // The child has not taken what it was sent: the page is answered now
  // instead of waiting behind it.
  client_host_->OnMethodCallback(callback_id, kChildQueueFull,
                                 IdAnswer(ExtensionOfRequest(request, nullptr), false));
  // Does no harm if answering has already dropped the request, because the id is released only
  // when an entry was really erased.
  DropPending(callback_id);
}

// Uses a callback wrap of its own that is not registered with the client host, so no callback id
// is made and nothing needs dropping afterwards.
void VorlaExtensionProcessHost::AnswerAtOnce(const std::string& name,
                                             const Json::Value& list,
                                             const BrowserRef& browser,
                                             int code,
                                             const Json::Value& value) {
  const std::string extension_id = ItemString(list, 1);
  platform::cef::RefPtr<VorlaExtensionCallbackWrap> wrap(
      new VorlaExtensionCallbackWrap(ItemInt(list, 0), name, browser, extension_id));
  wrap->SendResult(code, IdAnswer(extension_id, value));
}

// Every path that ends a request comes through here. The side maps are cleared regardless, but the
// id is released only if the request was pending, so a second call changes nothing.
void VorlaExtensionProcessHost::DropPending(int32_t callback_id) {
  pending_order_.erase(callback_id);
  deaths_at_request_.erase(callback_id);
  replayed_ids_.erase(callback_id);
  if (pending_messages_.erase(callback_id))
    settings_->callback_ids->Release(callback_id);
}

// These ids are held apart from pending_messages_ and need their own release. Clearing the list
// keeps a later call from releasing them twice.
void VorlaExtensionProcessHost::ReleaseReloadIds() {
  for (int32_t id : reload_ids_)
    settings_->callback_ids->Release(id);
  reload_ids_.clear();
}

pid_t VorlaExtensionProcessHost::LaunchChildProcess(const std::string& process_name,
                                                    const std::string& watch_id,
                                                    bool recover) {
  VorlaExtensionChildProcessLauncher::ChildSwitches switches;
  switches.process_name = process_name;
  switches.tn = settings_->tn;
  switches.message_queue_id = channel_host_->own_queue_id();
  switches.channel_id = channel_host_->own_channel_id();
  switches.trace_id = settings_->trace_id;
  switches.recover = recover;
  switches.log_file = settings_->log_file;
  const std::string executable = VorlaExtensionChildProcessLauncher::ChildExecutable();
  // Stays 0 when no executable was found, which is handled below just like a failed launch.
  pid_t child = 0;
  if (!executable.empty()) {
    child = VorlaExtensionChildProcessLauncher::DoLaunchChildProcess(
        VorlaExtensionChildProcessLauncher::BuildChildArguments(executable, switches,
                                                                settings_->browser_arguments));
  }
  child_process_ = child;
  // While this is set, BeginRequest answers page requests at once with 1001; a later launch that
  // succeeds clears it.
  start_failed_ = child == 0;
  // The channel is told even of a failed launch, with 0, and learns of a new child before its
  // watcher is registered.
  channel_host_->AcceptChildProcess(child);

  Json::Value event(Json::objectValue);
  event["process_type"] = process_name;
  event["process_master_message_queue_id"] = std::to_string(switches.message_queue_id);
  event["process_master_channel_id"] = std::to_string(switches.channel_id);
  ReportExtensionEvent("create_extension_child_process", event);
  // Reported as "restart" only when a recovery is already counted for |watch_id|. Both reports go
  // out for a failed launch too.
  ReportExtensionProcessStart(process_name, recovery_counts_.count(watch_id) ? "restart" : "start");

  if (child != 0) {
    // A watcher that reported the last child is still registered when only
    // the extensions' watchers were dropped; it watches the new child instead.
    if (IsWatched(process_name_))
      channel_host_->UnRegisterWatcher(process_name_);
    // Watched from its start, not from its FIN: a child that dies before it
    // connects is recovered too.
    channel_host_->RegisterWatcher(process_name_, child, true);
  }
  return child;
}

// Finds the child by its command line, not by the stored pid: the executable together with the
// process name switch. For a process named "x" the argument looked for ends in "=x". Without an
// executable path there is nothing to match, and false comes back.
bool VorlaExtensionProcessHost::KillChildProcess(const std::string& process_name) {
  const std::string executable = VorlaExtensionChildProcessLauncher::ChildExecutable();
  if (executable.empty())
    return false;
  return VorlaExtensionChildProcessLauncher::TerminateProcess(
      executable, std::string("--") + VorlaExtensionChildProcessLauncher::kProcessNameSwitch + "=" +
                      process_name);
}

}  // namespace vorla_extension
