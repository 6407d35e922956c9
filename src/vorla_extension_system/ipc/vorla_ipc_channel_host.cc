#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"

#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"

#include <json/value.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/cef/task_runner.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/vorla_extension_system/ipc/child_channel_link.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watch_host.h"

namespace vorla_extension {
namespace ipc {

struct VorlaIpcChannelHost::State {
  std::shared_ptr<IIPCMessager> messager;
  std::unique_ptr<ChildChannelLink> link;
  std::string process_name;
  MessageHandler handler;
  int64_t own_queue_id = -1;
  int32_t own_channel_id = -1;

  mutable std::mutex lock;
  bool closed = false;
  // The only queue whose messages are accepted; set by each SYN.
  int64_t peer_queue_id = -1;
  // The process whose SYN connects; 0 for none.
  pid_t accepted_child = 0;
  // SYNs of processes not accepted (yet): a child's SYN may come before the
  // launcher has named its pid. A few are kept, the latest per process.
  std::map<pid_t, content::ContentSYN> unclaimed_syns;
  WatchReportHandler watch_report_handler;
  HungHandler hung_handler;
  // The queue of the child last cut off; its late large messages name blocks
  // that nobody else will remove.
  int64_t cut_queue_id = -1;
  WatchFilter watch_filter;
  // Null once the host is destroyed.
  std::shared_ptr<VorlaExtensionChildProcessWatchHost> watch_host;
  // Messages posted to the UI thread that hold a block's descriptor (a
  // frame's).
  std::atomic<size_t> waiting_blocks{0};
  // Bytes of the child's messages posted to the UI thread and not yet
  // handled; the child is read only while they are below the bound.
  std::atomic<size_t> bytes_waiting_for_ui{0};
  std::atomic<size_t> most_bytes_waiting_for_ui{0};

  bool IsClosed() const {
    std::lock_guard<std::mutex> guard(lock);
    return closed;
  }
};

namespace {

constexpr size_t kMaxUnclaimedSyns = 4;

pid_t ProcessOfQueue(int64_t queue_id) {
  return static_cast<pid_t>(static_cast<uint64_t>(queue_id) >> 32);
}

void SendReleaseLargeMessage(ChildChannelLink* link, const std::string& block_name) {
  content::ContentRelaseLargeMessage body;
  body.shm_id = block_name;
  IPCMessage release;
  if (BuildRelaseLargeMessage(body, &release))
    link->Send(release);
}

size_t UiCostOf(const IPCMessage& message) {
  return sizeof(IPCMessage) + message.payload.size();
}

}  // namespace

namespace {

void ConnectRemote(const std::shared_ptr<VorlaIpcChannelHost::State>& state,
                   int64_t child_queue_id,
                   int32_t child_channel_id);

// UI thread. Decided here rather than on the receive thread: a cut or a new
// launch between the two must see the SYN of a process it no longer accepts.
void OnSyn(const std::shared_ptr<VorlaIpcChannelHost::State>& state,
           const content::ContentSYN& syn) {
  const pid_t sender = ProcessOfQueue(syn.message_queue_id);
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->closed)
      return;
    if (sender <= 0 || sender != state->accepted_child) {
      state->unclaimed_syns[sender] = syn;
      if (state->unclaimed_syns.size() > kMaxUnclaimedSyns)
        state->unclaimed_syns.erase(state->unclaimed_syns.begin());
      LOG(WARNING) << "[VorlaIpcChannelHost::OnSyn] SYN of process " << sender
                   << " which this host did not launch; waiting for "
                   << state->accepted_child;
      return;
    }
    state->peer_queue_id = syn.message_queue_id;
  }
  ConnectRemote(state, syn.message_queue_id, syn.channel_id);
}

void PostToHandler(const std::shared_ptr<VorlaIpcChannelHost::State>& state, IPCMessage message) {
  // A frame's block descriptor waits with its message for the UI thread. A
  // child that sends faster than the UI thread takes its messages must not
  // make this process hold descriptors without bound: past the bound the
  // message goes on without its block, which its handler refuses as any
  // message without one (a frame goes back to the child unshown).
  bool holds = message.block != nullptr;
  if (holds && state->waiting_blocks.fetch_add(1) >= VorlaIpcChannelHost::kMaxBlocksWaitingForUi) {
    state->waiting_blocks.fetch_sub(1);
    message.block.reset();
    holds = false;
  }
  const size_t cost = UiCostOf(message);
  const size_t now_waiting = state->bytes_waiting_for_ui.fetch_add(cost) + cost;
  size_t most = state->most_bytes_waiting_for_ui.load();
  while (now_waiting > most &&
         !state->most_bytes_waiting_for_ui.compare_exchange_weak(most, now_waiting)) {
  }
  auto waiting = std::make_shared<IPCMessage>(std::move(message));
  auto handled = [state, holds, cost]() {
    if (holds)
      state->waiting_blocks.fetch_sub(1);
    const size_t before = state->bytes_waiting_for_ui.fetch_sub(cost);
    // The channel's thread stopped reading at the bound; it reads again once
    // the UI thread is below it.
    if (before >= VorlaIpcChannelHost::kMaxBytesWaitingForUi &&
        before - cost < VorlaIpcChannelHost::kMaxBytesWaitingForUi)
      state->link->WakeReader();
  };
  const bool posted = platform::cef::PostTask(platform::cef::TID_UI, [state, waiting, handled]() {
    if (!state->IsClosed() && state->handler)
      state->handler(*waiting);
    waiting->block.reset();
    handled();
  });
  if (!posted)
    handled();
}

bool OnMessageReceived(const std::shared_ptr<VorlaIpcChannelHost::State>& state,
                       const IPCMessage& received) {
  VorlaIpcChannelHost::WatchFilter filter;
  std::shared_ptr<VorlaExtensionChildProcessWatchHost> watch_host;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->closed)
      return false;
    const bool syn = received.message_class == kMessageClassRequest && received.message_id == kSyn;
    if (!syn && received.source_queue_id != state->peer_queue_id) {
      if (received.large_size != 0 && received.source_queue_id == state->cut_queue_id &&
          IsOwnedBlockName(received.payload, state->cut_queue_id)) {
        SharedMemory::Remove(received.payload);
      }
      LOG(WARNING) << "[VorlaIpcChannelHost::OnMessageReceived] dropped message "
                   << received.message_id << " from foreign queue " << received.source_queue_id;
      return true;
    }
    filter = state->watch_filter;
    watch_host = state->watch_host;
  }
  if (filter && filter(received))
    return true;
  if (watch_host && watch_host->FilterMessage(received))
    return true;

  if (received.message_class == kMessageClassRequest) {
    if (received.message_id == kSyn) {
      content::ContentSYN syn;
      // The ids of the SYN name the peer from now on; a body that cannot be
      // read or that names another process's queue connects nothing.
      if (!ReadBody(received.payload, &syn) || syn.message_queue_id != received.source_queue_id) {
        LOG(WARNING) << "[VorlaIpcChannelHost::OnMessageReceived] dropped a bad SYN from queue "
                     << received.source_queue_id;
        return true;
      }
      platform::cef::PostTask(platform::cef::TID_UI, [state, syn]() { OnSyn(state, syn); });
    } else if (received.message_id == kRelaseLargeMessage) {
      content::ContentRelaseLargeMessage body;
      // Refused unless the block went to this very child.
      if (ReadBody(received.payload, &body))
        state->messager->ReleaseLargeMessage(body.shm_id, received.source_queue_id);
    }
    return true;
  }
  if (received.message_class == kMessageClassAnswer) {
    if (received.message_id == kHeartBeatException) {
      LOG(WARNING) << "[VorlaIpcChannelHost::OnMessageReceived] dropped a heartbeat exception "
                   << "from queue " << received.source_queue_id
                   << ": only this process's watch reports a child gone";
      return true;
    }
    IPCMessage message = received;
    if (message.large_size != 0) {
      const std::string block_name = received.payload;
      if (!IsOwnedBlockName(block_name, received.source_queue_id)) {
        // Neither read nor removed: the name is another process's block.
        LOG(WARNING) << "[VorlaIpcChannelHost::OnMessageReceived] dropped message "
                     << received.message_id << " naming a block its sender did not make";
        return true;
      }
      if (!IPCMessagerImpl::ReadLargeMessage(received, &message.payload))
        message.payload.clear();
      message.block.reset();  // read: its descriptor is not held while the message waits
      // The child unlinks its block when the release arrives; a child that dies
      // first would leave the name in /dev/shm for good. The name goes now, the
      // child's mapping stays valid until it drops it.
      SharedMemory::Remove(block_name);
      SendReleaseLargeMessage(state->link.get(), block_name);
    }
    PostToHandler(state, std::move(message));
    return true;
  }
  return false;
}

void OnWatchState(const std::shared_ptr<VorlaIpcChannelHost::State>& state,
                  const std::string& watch_id,
                  int watch_state,
                  pid_t child_process) {
  if (watch_state != kWatchStateProcessGone)
    return;
  platform::cef::PostTask(platform::cef::TID_UI, [state, watch_id, child_process]() {
    VorlaIpcChannelHost::WatchReportHandler handler;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      if (state->closed)
        return;
      handler = state->watch_report_handler;
    }
    if (handler)
      handler(watch_id, child_process);
  });
}

void ConnectRemote(const std::shared_ptr<VorlaIpcChannelHost::State>& state,
                   int64_t child_queue_id,
                   int32_t child_channel_id) {
  LOG(DEBUG) << "[VorlaIpcChannelHost::ConnectRemote] "
             << "[IPC]ReceiveSYN, ConnectRemote: extension_message_queue_id: " << child_queue_id
             << " browser_message_queue_id: " << state->own_queue_id;
  state->link->Connect(state->own_channel_id, child_queue_id, child_channel_id);

  IPCMessage syn_ack;
  if (BuildSYN_ACK(content::ContentSYN_ACK(), &syn_ack))
    state->link->Send(syn_ack);
  LOG(DEBUG) << "[VorlaIpcChannelHost::ResponseSYNACK] "
             << "[IPC]ResponseSYNACK: extension_message_queue_id: " << child_queue_id
             << " browser_message_queue_id: " << state->own_queue_id;

  if (::ReportManager* reports = ::ReportManager::ExistingInstance()) {
    Json::Value event(Json::objectValue);
    event["child_message_queue_id"] = std::to_string(child_queue_id);
    event["child_channelid"] = std::to_string(child_channel_id);
    event["process_name"] = state->process_name;
    reports->ReportEvent("ipc_browser_be_connected_success", event);
  }
}

}  // namespace

VorlaIpcChannelHost::VorlaIpcChannelHost(std::shared_ptr<IIPCMessager> messager,
                                         const std::string& process_name,
                                         MessageHandler handler,
                                         int hung_after_ms)
    : state_(std::make_shared<State>()) {
  state_->messager = std::move(messager);
  state_->process_name = process_name;
  state_->handler = std::move(handler);
  // The id reserves the channel id; the child writes to the channel's own
  // queue, so whatever reaches the messager's queue under it is foreign.
  state_->own_channel_id = state_->messager->AddListener([](const IPCMessage& message) {
    LOG(WARNING) << "[VorlaIpcChannelHost::OnMessageReceived] dropped message "
                 << message.message_id << " sent to the messager's queue by "
                 << message.source_queue_id;
    return true;
  });
  const uint64_t browser_process =
      static_cast<uint64_t>(state_->messager->GetMessageQueueId()) >> 32;
  state_->own_queue_id = static_cast<int64_t>(browser_process << 32) + kChannelQueueBase +
                         (state_->own_channel_id & 0x3fffffff);
  state_->link.reset(new ChildChannelLink(state_->messager, state_->own_queue_id, hung_after_ms));
  // Neither the link's functions nor the watchers' reports may keep the
  // state alive: the state owns them.
  std::weak_ptr<State> weak_state = state_;
  state_->watch_host = std::make_shared<VorlaExtensionChildProcessWatchHost>(
      [weak_state](const std::string& watch_id, int watch_state, pid_t child_process) {
        if (std::shared_ptr<State> state = weak_state.lock())
          OnWatchState(state, watch_id, watch_state, child_process);
      });
  State* const raw_state = state_.get();
  state_->link->Start(
      [weak_state](const IPCMessage& message) {
        if (std::shared_ptr<State> state = weak_state.lock())
          OnMessageReceived(state, message);
      },
      [weak_state](int64_t child_queue_id) {
        std::shared_ptr<State> state = weak_state.lock();
        if (!state)
          return;
        platform::cef::PostTask(platform::cef::TID_UI, [state, child_queue_id]() {
          HungHandler handler;
          {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->closed)
              return;
            handler = state->hung_handler;
          }
          if (handler)
            handler(child_queue_id);
        });
      },
      // The link's thread ends before the state goes.
      [raw_state]() { return raw_state->bytes_waiting_for_ui.load() < kMaxBytesWaitingForUi; });
}

VorlaIpcChannelHost::~VorlaIpcChannelHost() {
  std::shared_ptr<VorlaExtensionChildProcessWatchHost> watch_host;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->closed = true;
    state_->watch_filter = nullptr;
    state_->watch_report_handler = nullptr;
    state_->hung_handler = nullptr;
    watch_host.swap(state_->watch_host);
  }
  state_->messager->RemoveListener(state_->own_channel_id);
  // Stops every watcher here unless the receive thread still holds the host
  // for a moment; then its last reference stops them.
  watch_host.reset();
  // One attempt that never waits: a child that does not read ends with the
  // browser instead.
  IPCMessage quit;
  if (state_->link->child_queue_id() != -1 &&
      BuildQuitProcess(content::ContentQuitProcess(), &quit))
    state_->link->SendNow(quit);
  state_->link->Stop();
}

void VorlaIpcChannelHost::SetWatchFilter(WatchFilter filter) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->watch_filter = std::move(filter);
}

void VorlaIpcChannelHost::SetWatchReportHandler(WatchReportHandler handler) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->watch_report_handler = std::move(handler);
}

void VorlaIpcChannelHost::SetHungHandler(HungHandler handler) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->hung_handler = std::move(handler);
}

void VorlaIpcChannelHost::AcceptChildProcess(pid_t child_process) {
  bool early = false;
  content::ContentSYN syn;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->accepted_child = child_process > 0 ? child_process : 0;
    auto found = state_->unclaimed_syns.find(child_process);
    if (child_process > 0 && found != state_->unclaimed_syns.end()) {
      early = true;
      syn = found->second;
    }
    state_->unclaimed_syns.clear();
  }
  if (early) {
    std::shared_ptr<State> state = state_;
    platform::cef::PostTask(platform::cef::TID_UI, [state, syn]() { OnSyn(state, syn); });
  }
}

bool VorlaIpcChannelHost::Send(const IPCMessage& message) {
  return state_->link->Send(message);
}

void VorlaIpcChannelHost::OnWatchStateChanged(const std::string& watch_id,
                                              int watch_state,
                                              pid_t child_process) {
  OnWatchState(state_, watch_id, watch_state, child_process);
}

std::shared_ptr<VorlaExtensionChildProcessWatchHost> VorlaIpcChannelHost::watch_host() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->watch_host;
}

void VorlaIpcChannelHost::RegisterWatcher(const std::string& watch_id,
                                          pid_t child_process,
                                          bool start_polling) {
  if (std::shared_ptr<VorlaExtensionChildProcessWatchHost> host = watch_host())
    host->Register(watch_id, child_process, start_polling);
}

bool VorlaIpcChannelHost::UnRegisterWatcher(const std::string& watch_id) {
  LOG(DEBUG) << "[VorlaIpcChannelHost::UnRegisterWatcher] watch_id = " << watch_id;
  std::shared_ptr<VorlaExtensionChildProcessWatchHost> host = watch_host();
  return host && host->UnRegister(watch_id);
}

void VorlaIpcChannelHost::CutChannel() {
  const int64_t child_queue_id = state_->link->child_queue_id();
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->peer_queue_id = -1;
    state_->cut_queue_id = child_queue_id;
    state_->accepted_child = 0;
    state_->unclaimed_syns.clear();
  }
  const size_t dropped = state_->link->Disconnect();
  size_t blocks = 0;
  if (child_queue_id != -1) {
    state_->messager->RemoveMessageQueue(child_queue_id);
    // Every resend to the next child makes new blocks; these would stay in
    // the messager and in /dev/shm until the end of the run.
    blocks = state_->messager->ReleaseLargeMessagesTo(child_queue_id);
  }
  LOG(INFO) << "[VorlaIpcChannelHost::CutChannel] process_name: " << state_->process_name
            << " extension_message_queue_id: " << child_queue_id
            << " dropped waiting messages: " << dropped << " dropped blocks: " << blocks;
}

int64_t VorlaIpcChannelHost::own_queue_id() const {
  return state_->own_queue_id;
}

int32_t VorlaIpcChannelHost::own_channel_id() const {
  return state_->own_channel_id;
}

int64_t VorlaIpcChannelHost::child_queue_id() const {
  return state_->link->child_queue_id();
}

size_t VorlaIpcChannelHost::MostBytesWaitingForUi() const {
  return state_->most_bytes_waiting_for_ui.load();
}

size_t VorlaIpcChannelHost::BytesWaitingForUi() const {
  return state_->bytes_waiting_for_ui.load();
}

size_t VorlaIpcChannelHost::TimesReadingHeldBack() const {
  return state_->link->times_held_back();
}

const std::string& VorlaIpcChannelHost::process_name() const {
  return state_->process_name;
}

}  // namespace ipc
}  // namespace vorla_extension
