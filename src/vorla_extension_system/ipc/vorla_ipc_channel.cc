#include "src/vorla_extension_system/ipc/vorla_ipc_channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "src/logging/logging.h"
#include "src/vorla_extension_system/ipc/drop_log.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/ipc/ipc_servant.h"
#include "src/vorla_extension_system/thread/thread_manager.h"

namespace vorla_extension {
namespace ipc {

struct VorlaIpcChannel::State {
  std::shared_ptr<IIPCMessager> messager;
  thread::ThreadManager* threads = nullptr;
  Delegate* delegate = nullptr;
  std::unique_ptr<IPCServant> servant;
  std::string process_type;
  int64_t browser_queue_id = -1;
  int64_t own_queue_id = -1;
  int32_t own_channel_id = -1;
  int64_t check_period_ms = kBrowserCheckPeriodMs;
  // A process descriptor of the browser taken while it surely lived (it
  // started this child), so a reused pid is never taken for the browser.
  int browser_pidfd = -1;
  bool browser_gone_at_start = false;
  // Another process of the user may write to this child's queue; what it
  // sends costs a few log lines at most.
  DropLog dropped_foreign{"[VorlaIpcChannel::OnMessageReceived]", "from a foreign queue"};

  std::mutex lock;
  std::condition_variable closing_changed;
  bool closing = false;        // quit or browser gone; also ends the watch
  bool removed = false;        // the channel object is gone
  bool watch_started = false;
  // The browser's process ping, until the worker has finished a task after
  // it came: one answer per ping, whichever task ends first.
  bool ping_waiting = false;
  content::ContentPingPong waiting_ping;

  ~State() {
    if (browser_pidfd != -1)
      close(browser_pidfd);
  }
};

namespace {

using StatePtr = std::shared_ptr<VorlaIpcChannel::State>;

void WatchBrowserProcess(const StatePtr& state);

// Unloads on worker 0 behind whatever it is running, so a plug-in call in
// progress is never cut, then stops the receive loop and the workers.
void CloseOnWorker(const StatePtr& state) {
  state->threads->PostTask(0, [state]() {
    if (state->delegate)
      state->delegate->OnChannelClosing();
    state->messager->SetStopFlag();
    state->threads->StopAsync();
  });
}

void BeginClose(const StatePtr& state) {
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->closing)
      return;
    state->closing = true;
  }
  state->closing_changed.notify_all();
  CloseOnWorker(state);
}

bool BrowserIsGone(const StatePtr& state) {
  if (state->browser_gone_at_start)
    return true;
  if (state->browser_pidfd == -1)
    return false;  // cannot tell: keep watching
  pollfd poll_fd = {state->browser_pidfd, POLLIN, 0};
  return poll(&poll_fd, 1, 0) == 1 && (poll_fd.revents & POLLIN);
}

void CheckBrowserProcess(const StatePtr& state) {
  if (!BrowserIsGone(state)) {
    WatchBrowserProcess(state);
    return;
  }
  LOG(WARNING) << "[VorlaIpcChannel::CheckBrowserProcess] the browser process is gone";
  BeginClose(state);
}

void WatchBrowserProcess(const StatePtr& state) {
  if (!state->threads->IsCurrentThread(1)) {
    state->threads->PostTask(1, [state]() { WatchBrowserProcess(state); });
    return;
  }
  {
    // The sleep ends early when the channel closes, so stopping the workers
    // never waits out a whole period.
    std::unique_lock<std::mutex> guard(state->lock);
    state->closing_changed.wait_for(guard, std::chrono::milliseconds(state->check_period_ms),
                                    [&state]() { return state->closing || state->removed; });
    if (state->closing || state->removed)
      return;
  }
  state->threads->PostTask(0, [state]() { CheckBrowserProcess(state); });
}

void SendFIN(const StatePtr& state) {
  content::ContentFIN body;
  body.message_queue_id = state->own_queue_id;
  body.channel_id = state->own_channel_id;
  body.process_type = state->process_type;
  IPCMessage fin;
  if (BuildFIN(body, &fin))
    state->servant->Send(fin);
}

// Worker. The browser asks whether this worker still takes what it is sent:
// any task it finishes after the ping came says so. Answering only when the
// worker reaches the ping itself would add up every call queued before it,
// and a few long calls in a row, each well inside the browser's bound, would
// make a busy child look hung.
void AnswerWaitingPing(const StatePtr& state) {
  content::ContentPingPong body;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (!state->ping_waiting || state->removed)
      return;
    state->ping_waiting = false;
    body = state->waiting_ping;
  }
  IPCMessage pong;
  if (!BuildPong(body, &pong))
    return;
  pong.priority = 1;
  state->servant->Send(pong);
}

void PostToDelegate(const StatePtr& state, IPCMessage message) {
  state->threads->PostTask(0, [state, message]() {
    bool removed;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      removed = state->removed;
    }
    if (!removed && state->delegate)
      state->delegate->OnChannelMessage(message);
    AnswerWaitingPing(state);
  });
}

// Receive thread: the ping is noted here and answered by the worker, at the
// end of its current task or, if it is idle, at once.
bool TakeProcessPing(const StatePtr& state, const IPCMessage& received) {
  content::ContentPingPong ping;
  if (received.message_class != kMessageClassRequest || received.message_id != kPing ||
      received.large_size != 0 || !ReadBody(received.payload, &ping) || !ping.process_ping)
    return false;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->ping_waiting = true;
    state->waiting_ping = ping;
  }
  state->threads->PostTask(0, [state]() { AnswerWaitingPing(state); });
  return true;
}

bool OnMessageReceived(const StatePtr& state, const IPCMessage& received) {
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->removed || state->closing)
      return false;
  }
  if (received.source_queue_id != state->browser_queue_id) {
    state->dropped_foreign.Note(received.source_queue_id, received.message_id);
    return true;
  }
  if (received.message_class == kMessageClassRequest && received.message_id == kQuitProcess) {
    BeginClose(state);
    return true;
  }
  if (received.message_class == kMessageClassRequest && received.message_id == kSynAck) {
    LOG(DEBUG) << "[VorlaIpcChannel::OnMessageReceived] "
               << "[IPC]ReceiveSYNACK: extension_message_queue_id: " << state->own_queue_id;
    SendFIN(state);
    PostToDelegate(state, received);
    return true;
  }
  if (!TakeProcessPing(state, received)) {
    IPCMessage message = received;
    if (message.large_size != 0) {
      const std::string block_name = received.payload;
      if (!IPCMessagerImpl::ReadLargeMessage(received, &message.payload))
        message.payload.clear();
      message.block.reset();  // read: its descriptor is not held while the message waits
      content::ContentRelaseLargeMessage body;
      body.shm_id = block_name;
      IPCMessage release;
      if (BuildRelaseLargeMessage(body, &release))
        state->servant->Send(release);
    }
    PostToDelegate(state, std::move(message));
  }
  bool start_watch = false;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    start_watch = !state->watch_started;
    state->watch_started = true;
  }
  if (start_watch)
    WatchBrowserProcess(state);
  return true;
}

}  // namespace

VorlaIpcChannel::VorlaIpcChannel(std::shared_ptr<IIPCMessager> messager,
                                 thread::ThreadManager* threads,
                                 Delegate* delegate,
                                 int64_t browser_queue_id,
                                 int32_t browser_channel_id,
                                 const std::string& process_type,
                                 int64_t browser_check_period_ms)
    : state_(std::make_shared<State>()) {
  state_->messager = std::move(messager);
  state_->threads = threads;
  state_->delegate = delegate;
  state_->process_type = process_type;
  state_->browser_queue_id = browser_queue_id;
  state_->check_period_ms = browser_check_period_ms;
  const pid_t browser_pid = static_cast<pid_t>(static_cast<uint64_t>(browser_queue_id) >> 32);
  state_->browser_pidfd = static_cast<int>(syscall(SYS_pidfd_open, browser_pid, 0));
  if (state_->browser_pidfd == -1 && errno == ESRCH)
    state_->browser_gone_at_start = true;

  StatePtr state = state_;
  state_->own_channel_id = state_->messager->AddListener(
      [state](const IPCMessage& message) { return OnMessageReceived(state, message); });
  state_->own_queue_id = state_->messager->GetMessageQueueId();
  state_->servant.reset(new IPCServant(state_->messager, state_->own_queue_id,
                                       state_->own_channel_id, browser_queue_id,
                                       browser_channel_id));
  state_->servant->Connect(state_->own_channel_id);

  content::ContentSYN body;
  body.message_queue_id = state_->own_queue_id;
  body.channel_id = state_->own_channel_id;
  IPCMessage syn;
  syn_sent_ = BuildSYN(body, &syn) && state_->servant->Send(syn);
}

VorlaIpcChannel::~VorlaIpcChannel() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->removed = true;
  }
  state_->closing_changed.notify_all();
  state_->messager->RemoveListener(state_->own_channel_id);
}

bool VorlaIpcChannel::Send(const IPCMessage& message) {
  return state_->servant->Send(message);
}

void VorlaIpcChannel::SendReleaseLargeMessage(const std::string& block_name) {
  content::ContentRelaseLargeMessage body;
  body.shm_id = block_name;
  IPCMessage release;
  if (BuildRelaseLargeMessage(body, &release))
    state_->servant->Send(release);
}

int64_t VorlaIpcChannel::own_queue_id() const {
  return state_->own_queue_id;
}

bool VorlaIpcChannel::syn_sent() const {
  return syn_sent_;
}

int32_t VorlaIpcChannel::own_channel_id() const {
  return state_->own_channel_id;
}

}  // namespace ipc
}  // namespace vorla_extension
