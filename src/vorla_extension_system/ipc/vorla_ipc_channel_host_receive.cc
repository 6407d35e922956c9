// The child's messages at the browser's end of a channel: one handler per
// message type, each saying what the message may cost the browser.
//
// | type                         | where it is handled        | bound                       |
// |------------------------------|----------------------------|-----------------------------|
// | any, from another queue      | channel thread: dropped    | DropLog                     |
// | 2001 SYN, connected channel  | channel thread: dropped    | DropLog                     |
// | 2001 SYN, unconnected        | posted to the UI thread    | the child's UI share        |
// | 2020 FIN                     | watch host, once per       | later ones: DropLog         |
// |                              | connection                 |                             |
// | 2013 pong                    | channel thread: the worker | constant work, nothing kept |
// |                              | probe's answer             |                             |
// | 2017 large-block release     | channel thread: messager   | constant work, nothing kept |
// | 2014 heartbeat exception     | channel thread: dropped    | DropLog                     |
// | other class 1000             | channel thread: no effect  | nothing kept                |
// | class 1001 (answers, events, | posted to the UI thread    | the child's UI share; a     |
// | frames, init finish)         |                            | frame's block: block bound  |
// | large class 1001             | block read here, release   | link's send bound, then the |
// |                              | queued for the child       | UI share                    |
// | any other class              | channel thread: dropped    | DropLog                     |
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host_state.h"

#include <json/value.h>

#include "platform/cef/task_runner.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watch_host.h"

namespace vorla_extension {
namespace ipc {

namespace {

constexpr size_t kMaxUnclaimedSyns = 4;

pid_t ProcessOfQueue(int64_t queue_id) {
  return static_cast<pid_t>(static_cast<uint64_t>(queue_id) >> 32);
}

size_t UiCostOf(const IPCMessage& message) {
  return sizeof(IPCMessage) + message.payload.size();
}

// Every task the child's messages post to the UI thread goes through here:
// its cost is counted against the child's share before it is posted, and the
// channel's thread stops reading the child while the share is used up.
void PostCounted(const ChannelStatePtr& state, size_t cost, bool holds_block,
                 std::function<void()> task) {
  UiShare& ui = state->ui;
  const size_t now_waiting = ui.bytes_waiting.fetch_add(cost) + cost;
  size_t most = ui.most_bytes_waiting.load();
  while (now_waiting > most && !ui.most_bytes_waiting.compare_exchange_weak(most, now_waiting)) {
  }
  auto handled = [state, holds_block, cost]() {
    if (holds_block)
      state->ui.waiting_blocks.fetch_sub(1);
    const size_t before = state->ui.bytes_waiting.fetch_sub(cost);
    // The channel's thread stopped reading at the bound; it reads again once
    // the UI thread is below it.
    if (before >= VorlaIpcChannelHost::kMaxBytesWaitingForUi &&
        before - cost < VorlaIpcChannelHost::kMaxBytesWaitingForUi)
      state->link->WakeReader();
  };
  const bool posted = platform::cef::PostTask(platform::cef::TID_UI, [task, handled]() {
    task();
    handled();
  });
  if (!posted)
    handled();
}

void PostToHandler(const ChannelStatePtr& state, IPCMessage message) {
  // A frame's block descriptor waits with its message for the UI thread. A
  // child that sends faster than the UI thread takes its messages must not
  // make this process hold descriptors without bound: past the bound the
  // message goes on without its block, which its handler refuses as any
  // message without one (a frame goes back to the child unshown).
  bool holds = message.block != nullptr;
  if (holds &&
      state->ui.waiting_blocks.fetch_add(1) >= VorlaIpcChannelHost::kMaxBlocksWaitingForUi) {
    state->ui.waiting_blocks.fetch_sub(1);
    message.block.reset();
    holds = false;
  }
  const size_t cost = UiCostOf(message);
  auto waiting = std::make_shared<IPCMessage>(std::move(message));
  PostCounted(state, cost, holds, [state, waiting]() {
    if (!state->IsClosed() && state->handler)
      state->handler(*waiting);
    waiting->block.reset();
  });
}

void ConnectRemote(const ChannelStatePtr& state, int64_t child_queue_id, int32_t child_channel_id) {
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

// 2001. A child speaks from one queue: once a SYN has connected the channel,
// every later SYN is dropped here, before it costs a post, a socket, a
// connect or a report; only a cut (the child gone) opens the channel again.
void HandleSyn(const ChannelStatePtr& state, const IPCMessage& received) {
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->peer.queue_id != -1) {
      state->dropped_syns.Note(received.source_queue_id, received.message_id);
      return;
    }
  }
  content::ContentSYN syn;
  // The ids of the SYN name the peer from now on; a body that cannot be read
  // or that names another process's queue connects nothing.
  if (!ReadBody(received.payload, &syn) || syn.message_queue_id != received.source_queue_id) {
    state->dropped_bad.Note(received.source_queue_id, received.message_id);
    return;
  }
  PostCounted(state, UiCostOf(received), false, [state, syn]() { OnSyn(state, syn); });
}

// 2020. Starts the watch of the child once per connection.
void HandleFin(const ChannelStatePtr& state,
               const std::shared_ptr<VorlaExtensionChildProcessWatchHost>& watch_host,
               const IPCMessage& received) {
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->peer.fin_taken) {
      state->dropped_fins.Note(received.source_queue_id, received.message_id);
      return;
    }
    state->peer.fin_taken = true;
  }
  if (watch_host)
    watch_host->FilterMessage(received);
}

// 2013. The browser asks no plug-in for a heartbeat; a process pong answers
// the link's probe of the child's worker. Nothing is kept.
void HandlePong(const ChannelStatePtr& state, const IPCMessage& received) {
  content::ContentPingPong pong;
  if (ReadBody(received.payload, &pong) && pong.process_ping)
    state->link->OnProbeAnswered(pong.ping_id);
}

// 2017. Refused unless the block went to this very child.
void HandleRelease(const ChannelStatePtr& state, const IPCMessage& received) {
  content::ContentRelaseLargeMessage body;
  if (ReadBody(received.payload, &body))
    state->messager->ReleaseLargeMessage(body.shm_id, received.source_queue_id);
}

// Class 1001 but 2013 and 2014: answers, events, frames, init finishes.
void HandleAnswer(const ChannelStatePtr& state, const IPCMessage& received) {
  IPCMessage message = received;
  if (message.large_size != 0) {
    const std::string block_name = received.payload;
    if (!IsOwnedBlockName(block_name, received.source_queue_id)) {
      // Neither read nor removed: the name is another process's block.
      state->dropped_bad.Note(received.source_queue_id, received.message_id);
      return;
    }
    if (!IPCMessagerImpl::ReadLargeMessage(received, &message.payload))
      message.payload.clear();
    message.block.reset();  // read: its descriptor is not held while the message waits
    // The child unlinks its block when the release arrives; a child that dies
    // first would leave the name in /dev/shm for good. The name goes now, the
    // child's mapping stays valid until it drops it.
    SharedMemory::Remove(block_name);
    content::ContentRelaseLargeMessage body;
    body.shm_id = block_name;
    IPCMessage release;
    if (BuildRelaseLargeMessage(body, &release))
      state->link->Send(release);
  }
  PostToHandler(state, std::move(message));
}

// Whether |received| comes from the child's queue; what does not is dropped
// (a SYN is judged by its own handler).
bool FromPeer(const ChannelStatePtr& state, const IPCMessage& received) {
  std::lock_guard<std::mutex> guard(state->lock);
  if (received.source_queue_id == state->peer.queue_id)
    return true;
  if (received.large_size != 0 && received.source_queue_id == state->peer.cut_queue_id &&
      IsOwnedBlockName(received.payload, state->peer.cut_queue_id)) {
    SharedMemory::Remove(received.payload);
  }
  state->dropped_foreign.Note(received.source_queue_id, received.message_id);
  return false;
}

bool IsSyn(const IPCMessage& m) {
  return m.message_class == kMessageClassRequest && m.message_id == kSyn;
}

}  // namespace

bool OnChildMessage(const ChannelStatePtr& state, const IPCMessage& received) {
  if (state->IsClosed())
    return false;
  // A SYN comes from a queue not known yet; its own handler judges it.
  if (!IsSyn(received) && !FromPeer(state, received))
    return true;
  VorlaIpcChannelHost::WatchFilter filter;
  std::shared_ptr<VorlaExtensionChildProcessWatchHost> watch_host;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    filter = state->handlers.watch_filter;
    watch_host = state->watch_host;
  }
  if (filter && filter(received))
    return true;

  if (received.message_class == kMessageClassRequest) {
    switch (received.message_id) {
      case kSyn:
        HandleSyn(state, received);
        break;
      case kFin:
        HandleFin(state, watch_host, received);
        break;
      case kRelaseLargeMessage:
        HandleRelease(state, received);
        break;
      default:
        break;  // no other request of a child has an effect here
    }
    return true;
  }
  if (received.message_class == kMessageClassAnswer) {
    switch (received.message_id) {
      case kPong:
        HandlePong(state, received);
        break;
      case kHeartBeatException:
        state->dropped_heartbeat_exceptions.Note(received.source_queue_id, received.message_id);
        break;
      default:
        HandleAnswer(state, received);
        break;
    }
    return true;
  }
  state->dropped_bad.Note(received.source_queue_id, received.message_id);
  return false;
}

// UI thread. Decided here rather than on the channel's thread: a cut or a new
// launch between the two must see the SYN of a process it no longer accepts.
void OnSyn(const ChannelStatePtr& state, const content::ContentSYN& syn) {
  const pid_t sender = ProcessOfQueue(syn.message_queue_id);
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->closed)
      return;
    ChannelPeer& peer = state->peer;
    // Several SYNs may have passed the channel's thread before the first
    // connected it; the first one alone connects.
    if (peer.queue_id != -1) {
      state->dropped_syns.Note(syn.message_queue_id, kSyn);
      return;
    }
    if (sender <= 0 || sender != peer.accepted_child) {
      peer.unclaimed_syns[sender] = syn;
      if (peer.unclaimed_syns.size() > kMaxUnclaimedSyns)
        peer.unclaimed_syns.erase(peer.unclaimed_syns.begin());
      state->dropped_unclaimed_syns.Note(syn.message_queue_id, kSyn);
      return;
    }
    peer.queue_id = syn.message_queue_id;
    peer.fin_taken = false;
  }
  ConnectRemote(state, syn.message_queue_id, syn.channel_id);
}

}  // namespace ipc
}  // namespace vorla_extension
