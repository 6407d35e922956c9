#include "src/vorla_extension_system/process/vorla_extension_process.h"

#include <errno.h>
#include <stdlib.h>

#include <json/json.h>

#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/vorla_extension_system/frame/shared_memory_pool.h"
#include "src/vorla_extension_system/frame/vorla_ems_player_client.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/process/vorla_extension_manager_base.h"
#include "src/vorla_extension_system/thread/thread_manager.h"

namespace vorla_extension {
namespace {

void Report(const std::string& event, const Json::Value& content) {
  ::ReportManager::GetInstance()->ReportEvent(event, content);
}

// A body that does not decode leaves every field empty, and the request is
// handled all the same: the manager then answers it with its failure code
// (an empty id is never loaded), instead of the page waiting for ever.
template <typename Body>
Body ReadOrEmpty(const ipc::IPCMessage& message) {
  Body body;
  if (!ipc::ReadBody(message.payload, &body)) {
    LOG(WARNING) << "[VorlaExtensionProcess::OnChannelMessage] unreadable body, message_id = "
                 << message.message_id;
    body = Body();
  }
  return body;
}

bool ParseInteger(const std::string& text, int64_t min, int64_t max, int64_t* value) {
  if (text.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < min || parsed > max)
    return false;
  *value = parsed;
  return true;
}

// Worker 0 reads the messager's socket while it has nothing to run: the
// channel hands every request to worker 0, so a request that finds it idle is
// read, posted and run there without waking the receive thread as well.
class ReceiveOnIdleWorker : public thread::IdleWork {
 public:
  explicit ReceiveOnIdleWorker(std::shared_ptr<ipc::IPCMessagerImpl> messager)
      : messager_(std::move(messager)) {}
  bool RunWhileIdle(int wake_fd) override { return messager_->ReceiveWhileIdle(wake_fd); }

 private:
  const std::shared_ptr<ipc::IPCMessagerImpl> messager_;
};

}  // namespace

bool VorlaExtensionProcess::ReadSwitch(const std::vector<std::string>& argv,
                                       const std::string& name,
                                       std::string* value) {
  const std::string with_equals = "--" + name + "=";
  const std::string bare = "--" + name;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].compare(0, with_equals.size(), with_equals) == 0) {
      *value = argv[i].substr(with_equals.size());
      return true;
    }
    if (argv[i] == bare) {
      // "--name value": the next argument, unless it is a switch itself.
      bool has_value = i + 1 < argv.size() && argv[i + 1].compare(0, 2, "--") != 0;
      *value = has_value ? argv[i + 1] : std::string();
      return true;
    }
  }
  return false;
}

bool VorlaExtensionProcess::ParseSwitches(const std::vector<std::string>& argv,
                                          Switches* switches) {
  std::string text;
  int64_t number = 0;
  if (!ReadSwitch(argv, "vorla-ipc-mq-id", &text) || !ParseInteger(text, 1, INT64_MAX, &number))
    return false;
  switches->browser_queue_id = number;
  if (!ReadSwitch(argv, "vorla-ipc-channel-id", &text) ||
      !ParseInteger(text, 0, INT32_MAX, &number)) {
    return false;
  }
  switches->browser_channel_id = static_cast<int32_t>(number);
  ReadSwitch(argv, "type", &switches->process_type);
  ReadSwitch(argv, "vorla-extension-process-tn", &switches->tn);
  ReadSwitch(argv, "vorla-trace-id", &switches->trace_id);
  ReadSwitch(argv, "vorla-log-file", &switches->log_file);
  ReadSwitch(argv, "vorla-extension-process-name", &switches->process_name);
  // Only the exact lower-case "true" asks for recovery.
  switches->recover = ReadSwitch(argv, "vorla-recover", &text) && text == "true";
  return true;
}

VorlaExtensionProcess::VorlaExtensionProcess(const Switches& switches) : switches_(switches) {}

VorlaExtensionProcess::~VorlaExtensionProcess() = default;

int VorlaExtensionProcess::Run() {
  LOG(INFO) << "[VorlaExtensionProcess::Run] process_type = " << switches_.process_type
            << ", recover = " << (switches_.recover ? "true" : "false");
  // The process's own manager: the delegates of the plug-in host post to it.
  thread::ThreadManager& threads = *thread::ThreadManager::GetInstance();
  threads.Start(2);
  std::shared_ptr<ipc::IPCMessagerImpl> messager = ipc::IPCMessagerImpl::GetInstance();
  messager->AcceptReceiveHelper();
  // The messager reports its start and the opening of the browser's queue.
  if (!messager->Start(this)) {
    LOG(ERROR) << "[VorlaExtensionProcess::Run] the message queue could not be started";
    threads.Stop();
    return kMessagerFailed;
  }
  messager_ = messager;
  media_client_ = std::make_unique<VorlaEMSPlayerClient>(
      [this](const ipc::IPCMessage& message) { return Send(message); },
      std::make_shared<SharedMemoryPool>(nullptr, messager->GetMessageQueueId()));
  manager_ = std::make_unique<VorlaExtensionManagerBase>(
      switches_.tn, switches_.process_type,
      [this](const ipc::IPCMessage& message) { return Send(message); }, media_client_.get());
  manager_->SetLoadReporter(&Report);
  threads.SetIdleWork(0, std::make_shared<ReceiveOnIdleWorker>(messager));
  // The channel is made on worker 0, so no message reaches the dispatch
  // before the channel is in place.
  threads.PostTask(0, [this, &threads, messager]() {
    platform::cef::RefPtr<ipc::VorlaIpcChannel> channel(new ipc::VorlaIpcChannel(
        messager, &threads, this, switches_.browser_queue_id, switches_.browser_channel_id,
        switches_.process_type));
    if (!channel->syn_sent()) {
      // Without the browser's queue no request and no quit can ever come.
      LOG(ERROR) << "[VorlaExtensionProcess::Run] the browser's queue cannot be reached";
      browser_unreachable_ = true;
      threads.Quit();
      return;
    }
    Json::Value start(Json::objectValue);
    start["process_master_message_queue_id"] = std::to_string(switches_.browser_queue_id);
    start["process_master_channel_id"] = std::to_string(switches_.browser_channel_id);
    start["process_extension_message_queue_id"] = std::to_string(channel->own_queue_id());
    start["process_extension_channel_id"] = std::to_string(channel->own_channel_id());
    start["process_type"] = switches_.process_type;
    Report("extension_child_process_start", start);
    std::lock_guard<std::mutex> lock(channel_lock_);
    channel_ = channel;
  });
  threads.Wait();
  threads.Stop();
  threads.SetIdleWork(0, nullptr);
  {
    std::lock_guard<std::mutex> lock(channel_lock_);
    channel_ = nullptr;
  }
  manager_.reset();
  media_client_.reset();
  messager_ = nullptr;
  messager->Stop();
  LOG(INFO) << "[VorlaExtensionProcess::Run] end, closed = " << closed_;
  if (browser_unreachable_)
    return kBrowserUnreachable;
  return closed_ ? 0 : kChannelNotClosed;
}

bool VorlaExtensionProcess::Send(const ipc::IPCMessage& message) {
  platform::cef::RefPtr<ipc::VorlaIpcChannel> channel;
  {
    std::lock_guard<std::mutex> lock(channel_lock_);
    channel = channel_;
  }
  return channel && channel->Send(message);
}

void VorlaExtensionProcess::OnChannelMessage(const ipc::IPCMessage& message) {
  switch (message.message_id) {
    case ipc::kLoadExtension:
    case ipc::kRecoverLoadExtension: {
      auto body = ReadOrEmpty<ipc::content::ContentLoadExtension>(message);
      // The message id decides, never the flag in the body.
      body.recover = message.message_id == ipc::kRecoverLoadExtension;
      Json::Value load(Json::objectValue);
      load["extension_id"] = body.extension_id;
      load["recovery"] = body.recover;
      load["process_type"] = switches_.process_type;
      Report("child_process_load_extension", load);
      LOG(DEBUG) << "[VorlaExtensionProcess OnMessageReceived] "
                 << (body.recover ? "[IPC]Receive Reload Message: " : "[IPC]Receive Load Message: ")
                 << body.extension_id << " " << body.version;
      manager_->LoadExtension(body);
      return;
    }
    case ipc::kUnLoadExtension: {
      manager_->UnLoadExtension(ReadOrEmpty<ipc::content::ContentUnLoadExtension>(message));
      return;
    }
    case ipc::kGetExtensionStatus: {
      manager_->GetExtensionStatus(
          ReadOrEmpty<ipc::content::ContentGetExtensionStatus>(message));
      return;
    }
    case ipc::kCallMethod: {
      auto body = ReadOrEmpty<ipc::content::ContentCallMethod>(message);
      LOG(DEBUG) << "[VorlaExtensionProcess OnMessageReceived] [IPC]CallExtensionMethod: "
                 << body.extension_id << " " << body.method << " " << body.params;
      manager_->CallMethod(body);
      return;
    }
    case ipc::kVideoFrameFree:
      media_client_->OnMessageReceived(message);
      return;
    case ipc::kRelaseLargeMessage: {
      ipc::content::ContentRelaseLargeMessage body;
      if (!ipc::ReadBody(message.payload, &body))
        break;
      // Only blocks this process sent are in the messager's table.
      if (messager_)
        messager_->ReleaseLargeMessage(body.shm_id, message.source_queue_id);
      return;
    }
    case ipc::kSynAck: {
      Json::Value connected(Json::objectValue);
      connected["process_type"] = switches_.process_type;
      connected["recover"] = switches_.recover;
      Report("ipc_extension_be_connected_success", connected);
      return;
    }
    case ipc::kPing:
      OnPing(message);
      return;
    case ipc::kExtensionCrashTest:
      LOG(WARNING) << "[VorlaExtensionProcess::OnChannelMessage] crash test";
      abort();
    default:
      return;  // unknown ids are ignored
  }
  LOG(WARNING) << "[VorlaExtensionProcess::OnChannelMessage] unreadable body, message_id = "
               << message.message_id;
}

void VorlaExtensionProcess::OnPing(const ipc::IPCMessage& message) {
  ipc::content::ContentPingPong body;
  if (!ipc::ReadBody(message.payload, &body))
    return;
  // The browser's process pings are answered by the channel, when this
  // worker ends a task; what comes here asks after a plug-in.
  if (!body.process_ping)
    manager_->HeartBeat(body);
}

void VorlaExtensionProcess::OnMessagerStarted(bool started) {
  Report("ipc_extension_create", Json::Value(Json::objectValue));
  if (started)
    Report("ipc_extension_create_success", Json::Value(Json::objectValue));
}

void VorlaExtensionProcess::OnRemoteQueueOpening() {
  Report("ipc_browser_be_connected", Json::Value(Json::objectValue));
}

void VorlaExtensionProcess::OnChannelClosing() {
  manager_->UnLoadAll();
  closed_ = true;
}

int RunVorlaExtensionProcess(const std::vector<std::string>& argv) {
  VorlaExtensionProcess::Switches switches;
  if (!VorlaExtensionProcess::ParseSwitches(argv, &switches)) {
    LOG(ERROR) << "[VorlaExtensionProcess] vorla-ipc-mq-id or vorla-ipc-channel-id missing or "
                  "malformed";
    return VorlaExtensionProcess::kBadSwitches;
  }
  VorlaExtensionProcess process(switches);
  return process.Run();
}

}  // namespace vorla_extension
