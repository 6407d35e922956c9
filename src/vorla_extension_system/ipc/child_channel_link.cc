#include "src/vorla_extension_system/ipc/child_channel_link.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

#include "src/logging/logging.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

namespace vorla_extension {
namespace ipc {

namespace {

// Datagrams read in one pass before the gate and the sends are looked at
// again.
constexpr int kReadsPerPass = 64;

}  // namespace

ChildChannelLink::ChildChannelLink(std::shared_ptr<IIPCMessager> messager,
                                   int64_t own_queue_id,
                                   int hung_after_ms,
                                   int worker_hung_after_ms)
    : messager_(std::move(messager)),
      own_queue_id_(own_queue_id),
      hung_after_ms_(hung_after_ms > 0 ? hung_after_ms : kHungAfterMs),
      worker_hung_after_ms_(worker_hung_after_ms > 0 ? worker_hung_after_ms
                                                     : kWorkerHungAfterMs) {}

ChildChannelLink::~ChildChannelLink() {
  Stop();
  // Closed only here: a late WakeReader of another thread may still write it.
  if (wake_fd_ >= 0)
    close(wake_fd_);
}

bool ChildChannelLink::Start(ReceiveFunction receive, HungFunction hung, ReadGate gate) {
  receive_ = std::move(receive);
  hung_ = std::move(hung);
  gate_ = std::move(gate);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::string error;
  socket_fd_ = IPCMessagerImpl::BindQueueSocket(own_queue_id_, /*nonblocking=*/true, &error);
  if (socket_fd_ < 0) {
    LOG(ERROR) << "[ChildChannelLink::Start] ERROR: " << error;
  }
  if (wake_fd_ < 0) {
    LOG(ERROR) << "[ChildChannelLink::Start] ERROR: " << strerror(errno);
    return false;
  }
  thread_ = std::thread(&ChildChannelLink::Run, this);
  return socket_fd_ >= 0;
}

void ChildChannelLink::Stop() {
  stop_.store(true);
  Wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.clear();
    queued_bytes_ = 0;
  }
  if (socket_fd_ >= 0)
    close(socket_fd_);  // the kernel removes the name with the last descriptor
  socket_fd_ = -1;
}

size_t ChildChannelLink::CostOf(const IPCMessage& message) {
  return sizeof(Entry) + message.payload.size();
}

bool ChildChannelLink::Send(const IPCMessage& message) {
  const size_t cost = CostOf(message);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // One message alone may be larger than the share (a page's one large
    // call still goes); never larger than a block may carry.
    if (stop_.load() || message.payload.size() > kMaxLargeMessageSize ||
        (queued_bytes_ != 0 && queued_bytes_ + cost > kMaxQueuedBytes)) {
      LOG(WARNING) << "[ChildChannelLink::Send] refused message " << message.message_id
                   << " callback_id " << message.callback_id << " for queue " << child_queue_id_
                   << ": " << queued_bytes_ << " bytes wait for the child";
      return false;
    }
    queue_.push_back(Entry{message, cost});
    queued_bytes_ += cost;
  }
  Wake();
  return true;
}

bool ChildChannelLink::SendNow(const IPCMessage& message) {
  int32_t own_channel;
  int64_t child_queue;
  int32_t child_channel;
  {
    std::lock_guard<std::mutex> guard(lock_);
    own_channel = own_channel_id_;
    child_queue = child_queue_id_;
    child_channel = child_channel_id_;
  }
  if (child_queue == -1)
    return false;
  return messager_->TrySendAsyncMessage(own_queue_id_, own_channel, child_queue, child_channel,
                                        message) == IIPCMessager::SendResult::kSent;
}

void ChildChannelLink::Connect(int32_t own_channel_id,
                               int64_t child_queue_id,
                               int32_t child_channel_id) {
  int64_t before;
  {
    std::lock_guard<std::mutex> guard(lock_);
    before = child_queue_id_;
  }
  // The peer's socket is this process's descriptor: one per child, never one
  // per queue a child has named.
  if (before != -1 && before != child_queue_id)
    messager_->CloseRemoteMessageQueue(before);
  messager_->OpenRemoteMessageQueue(child_queue_id);
  {
    std::lock_guard<std::mutex> guard(lock_);
    own_channel_id_ = own_channel_id;
    child_queue_id_ = child_queue_id;
    child_channel_id_ = child_channel_id;
    ++connection_;
  }
  Wake();
}

size_t ChildChannelLink::Disconnect() {
  size_t dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    child_queue_id_ = -1;
    child_channel_id_ = -1;
    ++generation_;
    dropped = queue_.size();
    queue_.clear();
    queued_bytes_ = 0;
  }
  Wake();
  return dropped;
}

void ChildChannelLink::WakeReader() {
  Wake();
}

void ChildChannelLink::OnProbeAnswered(int32_t ping_id) {
  probe_answered_id_.store(ping_id);
  Wake();
}

int64_t ChildChannelLink::child_queue_id() {
  std::lock_guard<std::mutex> guard(lock_);
  return child_queue_id_;
}

size_t ChildChannelLink::queued_bytes() {
  std::lock_guard<std::mutex> guard(lock_);
  return queued_bytes_;
}

void ChildChannelLink::Wake() {
  if (wake_fd_ < 0)
    return;
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof(one));
  (void)ignored;
}

bool ChildChannelLink::SendWaiting() {
  for (;;) {
    Entry entry;
    int32_t own_channel;
    int64_t child_queue;
    int32_t child_channel;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stop_.load() || child_queue_id_ == -1 || queue_.empty())
        return false;
      // Taken out while it is sent, so that no lock is held across the send;
      // put back in front when the child has no room.
      entry = std::move(queue_.front());
      queue_.pop_front();
      own_channel = own_channel_id_;
      child_queue = child_queue_id_;
      child_channel = child_channel_id_;
      generation = generation_;
    }
    const IIPCMessager::SendResult result = messager_->TrySendAsyncMessage(
        own_queue_id_, own_channel, child_queue, child_channel, entry.message);
    std::lock_guard<std::mutex> guard(lock_);
    if (generation != generation_)
      continue;  // cut meanwhile: what waited for that child is gone
    if (result == IIPCMessager::SendResult::kQueueFull) {
      queue_.push_front(std::move(entry));
      return true;
    }
    // Sent, or failed for good (logged by the messager).
    queued_bytes_ -= entry.cost;
  }
}

void ChildChannelLink::WatchUnread(bool full, bool* waiting_on_child) {
  int64_t child_queue;
  uint64_t connection;
  {
    std::lock_guard<std::mutex> guard(lock_);
    child_queue = child_queue_id_;
    connection = connection_;
  }
  if (connection != watched_connection_) {
    watched_connection_ = connection;
    stalled_ = false;
    reported_ = false;
    probe_waiting_ = false;
    // The first ping goes a period after the connection: the child loads its
    // plug-ins meanwhile.
    probe_answered_at_ = std::chrono::steady_clock::now();
  }
  const int64_t unread = child_queue == -1 ? 0 : messager_->UnreadBytesAt(child_queue);
  *waiting_on_child = full || unread > 0;
  if (unread <= 0) {
    stalled_ = false;
    last_unread_ = 0;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // Any read by the child is progress; more sent to it is not.
  if (!stalled_ || unread < last_unread_) {
    stalled_ = true;
    stalled_since_ = now;
  }
  last_unread_ = unread;
  if (reported_)
    return;
  if (now - stalled_since_ < std::chrono::milliseconds(hung_after_ms_))
    return;
  ReportHung(child_queue, ChildHang::kStoppedReading, "[ChildChannelLink::WatchUnread]",
             "left " + std::to_string(unread) + " bytes unread for " +
                 std::to_string(hung_after_ms_) + " ms; taken for hung");
}

void ChildChannelLink::ReportHung(int64_t child_queue,
                                  ChildHang hang,
                                  const char* where,
                                  const std::string& why) {
  if (reported_)
    return;
  reported_ = true;
  LOG(WARNING) << where << " queue " << child_queue << " " << why;
  if (hung_)
    hung_(child_queue, hang);
}

int ChildChannelLink::WatchWorker() {
  int64_t child_queue;
  {
    std::lock_guard<std::mutex> guard(lock_);
    child_queue = child_queue_id_;
  }
  const auto now = std::chrono::steady_clock::now();
  // WatchUnread has seen a new connection first and cleared the state.
  if (child_queue == -1 || reported_ || stop_.load()) {
    probe_waiting_ = false;
    return -1;
  }
  if (probe_waiting_ && probe_answered_id_.load() == probe_id_) {
    probe_waiting_ = false;
    probe_answered_at_ = now;
  }
  if (probe_waiting_) {
    const auto deadline = probe_sent_at_ + std::chrono::milliseconds(worker_hung_after_ms_);
    if (now >= deadline) {
      ReportHung(child_queue, ChildHang::kWorkerHang, "[ChildChannelLink::WatchWorker]",
                 "worker did not answer a ping for " + std::to_string(worker_hung_after_ms_) +
                     " ms; taken for a worker hang");
      return -1;
    }
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
  }
  const auto due = probe_answered_at_ + std::chrono::milliseconds(kProbePeriodMs);
  if (now < due) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1);
  }
  content::ContentPingPong body;
  body.ping_id = probe_id_ + 1;
  body.process_ping = true;
  IPCMessage ping;
  // Behind what waits for the child: its answer means the worker took all of
  // it. A full queue is the unread watch's to judge; the ping goes later.
  if (!BuildPing(body, &ping) || !Send(ping))
    return kProbePeriodMs;
  probe_id_ = body.ping_id;
  probe_waiting_ = true;
  probe_sent_at_ = now;
  return worker_hung_after_ms_;
}

void ChildChannelLink::ReadChild() {
  std::vector<uint8_t> buffer;
  for (int i = 0; i < kReadsPerPass && !stop_.load(); ++i) {
    // The gate is asked before each read: the bound holds per message.
    if (!GateOpen())
      return;
    IPCMessage message;
    const IPCMessagerImpl::Receipt receipt =
        IPCMessagerImpl::ReceiveOne(socket_fd_, &buffer, &message);
    if (receipt == IPCMessagerImpl::Receipt::kNone)
      return;
    if (receipt == IPCMessagerImpl::Receipt::kFailed) {
      // Nothing more comes from this socket; the child's watch still sees
      // it end.
      close(socket_fd_);
      socket_fd_ = -1;
      return;
    }
    if (receipt == IPCMessagerImpl::Receipt::kMessage && receive_)
      receive_(message);
  }
}

bool ChildChannelLink::GateOpen() {
  if (!gate_ || gate_())
    return true;
  times_held_back_.fetch_add(1);
  return false;
}

void ChildChannelLink::Run() {
  while (!stop_.load()) {
    const bool full = SendWaiting();
    bool waiting_on_child = false;
    WatchUnread(full, &waiting_on_child);
    int timeout_ms = WatchWorker();
    if (waiting_on_child && (timeout_ms < 0 || timeout_ms > kStepMs))
      timeout_ms = kStepMs;
    const bool may_read = socket_fd_ >= 0 && GateOpen();
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {may_read ? socket_fd_ : -1, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (stop_.load())
      break;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count;
      ssize_t ignored = read(wake_fd_, &count, sizeof(count));
      (void)ignored;
    }
    if (ready > 0 && may_read && (fds[1].revents & (POLLIN | POLLERR)))
      ReadChild();
  }
}

}  // namespace ipc
}  // namespace vorla_extension
