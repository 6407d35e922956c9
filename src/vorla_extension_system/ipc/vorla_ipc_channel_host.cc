/*
 * Sets up, steers and tears down the browser's end of one child's channel. The constructor
 * reserves a channel id, derives a queue id from it and starts the link, whose thread passes the
 * child's messages to OnChildMessage. Watch reports and hangs are posted to the UI thread, where
 * the handler is looked up when the task runs. Callbacks and tasks share one State, whose lock
 * guards the handlers, the peer and the closed flag. A new child needs CutChannel first and then
 * AcceptChildProcess, since a SYN connects only while no peer is set.
 */
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"

#include <mutex>

#include "platform/cef/task_runner.h"
#include "src/logging/logging.h"
#include "src/vorla_extension_system/ipc/child_channel_link.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host_state.h"
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watch_host.h"

namespace vorla_extension {
namespace ipc {

namespace {

// Both the watchers' own reports and OnWatchStateChanged end here. The task holds the state
// strongly, so it stays valid even when the host is destroyed before the task runs.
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
      // Copied under the lock but called after it is released: a handler may call CutChannel or a
      // setter, which take this same non-recursive mutex.
      handler = state->handlers.watch_report;
    }
    if (handler)
      handler(watch_id, child_process);
  });
}

}  // namespace

VorlaIpcChannelHost::VorlaIpcChannelHost(std::shared_ptr<IIPCMessager> messager,
                                         const std::string& process_name,
                                         MessageHandler handler,
                                         int hung_after_ms,
                                         int worker_hung_after_ms)
    : state_(std::make_shared<State>()) {
  state_->messager = std::move(messager);
  state_->process_name = process_name;
  state_->handler = std::move(handler);
  // The id reserves the channel id; the child writes to the channel's own
  // queue, so whatever reaches the messager's queue under it is foreign.
  std::weak_ptr<State> weak_state = state_;
  state_->own_channel_id = state_->messager->AddListener([weak_state](const IPCMessage& message) {
    if (std::shared_ptr<State> state = weak_state.lock())
      state->dropped_at_messager_queue.Note(message.source_queue_id, message.message_id);
    return true;
  });
  // The upper half of the messager's queue id is the process. The unsigned cast keeps the shift
  // from copying a sign bit down.
  const uint64_t browser_process =
      static_cast<uint64_t>(state_->messager->GetMessageQueueId()) >> 32;
  // The mask keeps the low half at or below 0x7fffffff, so it never carries into the process half.
  // With process 1234 and channel id 5, the upper half is 1234 and the lower half 0x40000005.
  state_->own_queue_id = static_cast<int64_t>(browser_process << 32) + kChannelQueueBase +
                         (state_->own_channel_id & 0x3fffffff);
  state_->link.reset(new ChildChannelLink(state_->messager, state_->own_queue_id, hung_after_ms,
                                          worker_hung_after_ms));
  // Neither the link's functions nor the watchers' reports may keep the
  // state alive: the state owns them.
  state_->watch_host = std::make_shared<VorlaExtensionChildProcessWatchHost>(
      [weak_state](const std::string& watch_id, int watch_state, pid_t child_process) {
        if (std::shared_ptr<State> state = weak_state.lock())
          OnWatchState(state, watch_id, watch_state, child_process);
      });
  State* const raw_state = state_.get();
  // Started last: OnChildMessage may run on the link's thread at once, and it reads the ids and
  // the watch host set above.
  state_->link->Start(
      [weak_state](const IPCMessage& message) {
        if (std::shared_ptr<State> state = weak_state.lock())
          OnChildMessage(state, message);
      },
      [weak_state](int64_t child_queue_id, ChildHang hang) {
        std::shared_ptr<State> state = weak_state.lock();
        if (!state)
          return;
        platform::cef::PostTask(platform::cef::TID_UI, [state, child_queue_id, hang]() {
          HungHandler handler;
          {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->closed)
              return;
            handler = state->handlers.hung;
          }
          if (handler)
            handler(child_queue_id, hang);
        });
      },
      // The link's thread ends before the state goes.
      [raw_state]() { return raw_state->ui.bytes_waiting.load() < kMaxBytesWaitingForUi; });
}

VorlaIpcChannelHost::~VorlaIpcChannelHost() {
  std::shared_ptr<VorlaExtensionChildProcessWatchHost> watch_host;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Set before anything is torn down, so a task that takes the lock from now on returns without
    // calling a handler.
    state_->closed = true;
    state_->handlers = ChannelHandlers();
    // Moved into a local so that the reference is dropped after the lock is released.
    watch_host.swap(state_->watch_host);
  }
  state_->messager->RemoveListener(state_->own_channel_id);
  // Stops every watcher here unless the receive thread still holds the host
  // for a moment; then its last reference stops them.
  watch_host.reset();
  // One attempt that never waits: a child that does not read ends with the
  // browser instead.
  IPCMessage quit;
  // With no child connected the id is -1 and there is nobody to tell. The quit goes out through
  // the link, so it has to precede Stop.
  if (state_->link->child_queue_id() != -1 &&
      BuildQuitProcess(content::ContentQuitProcess(), &quit))
    state_->link->SendNow(quit);
  state_->link->Stop();
}

void VorlaIpcChannelHost::SetWatchFilter(WatchFilter filter) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->handlers.watch_filter = std::move(filter);
}

void VorlaIpcChannelHost::SetWatchReportHandler(WatchReportHandler handler) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->handlers.watch_report = std::move(handler);
}

void VorlaIpcChannelHost::SetHungHandler(HungHandler handler) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->handlers.hung = std::move(handler);
}

void VorlaIpcChannelHost::AcceptChildProcess(pid_t child_process) {
  bool early = false;
  content::ContentSYN syn;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Zero or a negative pid is stored as 0, which matches no SYN because OnSyn refuses senders of
    // 0 or less.
    state_->peer.accepted_child = child_process > 0 ? child_process : 0;
    // OnSyn keeps a SYN that came too early under its sender's pid. If process 300 spoke before
    // being named here, its SYN is found under 300 and connects without being sent again.
    auto found = state_->peer.unclaimed_syns.find(child_process);
    if (child_process > 0 && found != state_->peer.unclaimed_syns.end()) {
      early = true;
      // Copied out because the clear below destroys the entry.
      syn = found->second;
    }
    state_->peer.unclaimed_syns.clear();
  }
  if (early) {
    std::shared_ptr<State> state = state_;
    // Posted rather than decided here: OnSyn checks the accepted process and the peer again, so a
    // cut that comes in between still wins.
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
  // The local reference keeps the watch host alive through the call, which runs without the
  // state's lock.
  if (std::shared_ptr<VorlaExtensionChildProcessWatchHost> host = watch_host())
    host->Register(watch_id, child_process, start_polling);
}

bool VorlaIpcChannelHost::UnRegisterWatcher(const std::string& watch_id) {
  LOG(DEBUG) << "[VorlaIpcChannelHost::UnRegisterWatcher] watch_id = " << watch_id;
  std::shared_ptr<VorlaExtensionChildProcessWatchHost> host = watch_host();
  return host && host->UnRegister(watch_id);
}

void VorlaIpcChannelHost::CutChannel() {
  // Read before Disconnect, as the cleanup and the log below still need the old child's id.
  const int64_t child_queue_id = state_->link->child_queue_id();
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    // At -1 the peer matches no connected child, so late messages are refused even before the link
    // is disconnected, and a new SYN can be taken.
    state_->peer.queue_id = -1;
    // Lets the next child's FIN reach the watch host; a FIN is passed on once per connection.
    state_->peer.fin_taken = false;
    // Remembered so that a late large message from the old child can still have its block removed,
    // though the message itself is dropped.
    state_->peer.cut_queue_id = child_queue_id;
    state_->peer.accepted_child = 0;
    state_->peer.unclaimed_syns.clear();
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
  // Asked of the link, not the peer: OnSyn sets the peer's id before ConnectRemote hands it to the
  // link, so the two can differ for a moment.
  return state_->link->child_queue_id();
}

size_t VorlaIpcChannelHost::MostBytesWaitingForUi() const {
  // A high-water mark that PostCounted only raises. A cut does not reset it, so it spans
  // successive children.
  return state_->ui.most_bytes_waiting.load();
}

size_t VorlaIpcChannelHost::BytesWaitingForUi() const {
  return state_->ui.bytes_waiting.load();
}

size_t VorlaIpcChannelHost::TimesReadingHeldBack() const {
  return state_->link->times_held_back();
}

const std::string& VorlaIpcChannelHost::process_name() const {
  // The reference points into the shared state, so it must not be kept beyond the host.
  return state_->process_name;
}

}  // namespace ipc
}  // namespace vorla_extension
