#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

// Start and stop, receive functions and the peer queues.

#include "src/vorla_extension_system/ipc/owned_block_name.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "platform/os/peer_copy.h"
#include "src/logging/logging.h"
#include "src/vorla_extension_system/ipc/abstract_socket_address.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"

#include "src/vorla_extension_system/ipc/ipc_messager_internal.h"

namespace vorla_extension {
namespace ipc {

std::shared_ptr<IPCMessagerImpl> IPCMessagerImpl::GetInstance() {
  static std::mutex instance_lock;
  static std::weak_ptr<IPCMessagerImpl> instance;
  std::lock_guard<std::mutex> guard(instance_lock);
  std::shared_ptr<IPCMessagerImpl> messager = instance.lock();
  if (!messager) {
    messager = std::make_shared<IPCMessagerImpl>();
    instance = messager;
  }
  return messager;
}

IPCMessagerImpl::IPCMessagerImpl() = default;

IPCMessagerImpl::~IPCMessagerImpl() {
  Stop();
}

std::string IPCMessagerImpl::SocketNameFor(int64_t queue_id) {
  return "zarn_" + std::to_string(getuid()) + "_" + BuildQueueName(queue_id);
}

bool IPCMessagerImpl::Start(Delegate* delegate) {
  std::lock_guard<std::mutex> guard(lock_a_);
  if (!stop_flag_.load())
    return false;
  if (receive_thread_.joinable())
    receive_thread_.join();  // threads that ended on SetStopFlag
  if (reader_thread_.joinable())
    reader_thread_.join();
  stop_flag_.store(false);
  delegate_ = delegate;
  own_queue_id_ = (static_cast<int64_t>(getpid()) << 32) + static_cast<int64_t>(gettid());
  own_uid_ = getuid();
  listeners_.clear();

  std::string error;
  const int fd = BindQueueSocket(own_queue_id_, /*nonblocking=*/false, &error);
  const int wake = fd >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (fd >= 0 && wake < 0)
    error = strerror(errno);
  if (!error.empty()) {
    if (fd >= 0)
      close(fd);
    LOG(ERROR) << "[IPCMessagerImpl::Start] ERROR: " << error;
    if (delegate_)
      delegate_->OnMessagerStarted(false);
    return false;
  }
  socket_fd_ = fd;
  wake_fd_ = wake;
  bool stand_in = false;
  {
    std::lock_guard<std::mutex> role(role_lock_);
    if (helper_accepted_) {
      const int handback = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      // Without a way to ask for the socket back the receive thread keeps it.
      if (handback >= 0) {
        stand_in = true;
        handback_fd_ = handback;
        helper_socket_fd_ = fd;
        helper_stop_fd_ = wake;
        helper_running_ = true;
        helper_wants_socket_ = false;
        reader_ = Reader::kNobody;
        // Until the helper first comes, the receive thread reads after a step.
        helper_left_at_ = std::chrono::steady_clock::now();
      }
    }
  }
  thread_running_.store(true);
  receive_thread_ = std::thread(
      stand_in ? &IPCMessagerImpl::StandInThreadProc : &IPCMessagerImpl::MessageThreadProc, this);
  reader_thread_ = std::thread(&IPCMessagerImpl::SocketReaderProc, this);
  if (delegate_)
    delegate_->OnMessagerStarted(true);
  return true;
}

void IPCMessagerImpl::SetStopFlag() {
  stop_flag_.store(true);
  {
    std::lock_guard<std::mutex> guard(waiting_lock_);
    reader_wake_.notify_all();
  }
  {
    std::lock_guard<std::mutex> guard(role_lock_);
    role_changed_.notify_all();
  }
  std::lock_guard<std::mutex> guard(lock_a_);
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
  }
  if (socket_fd_ >= 0) {
    // The receive thread waits inside the socket read: an empty datagram of
    // this process wakes it. A full queue needs none, it wakes anyway.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      sockaddr_un address;
      const socklen_t length = AbstractSocketAddress(SocketNameFor(own_queue_id_), &address);
      ssize_t ignored = sendto(fd, "", 0, MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr*>(&address), length);
      (void)ignored;
      close(fd);
    }
  }
}

void IPCMessagerImpl::Stop() {
  SetStopFlag();
  std::thread thread;
  std::thread reader;
  {
    std::lock_guard<std::mutex> guard(lock_a_);
    if (receive_thread_.joinable() &&
        receive_thread_.get_id() == std::this_thread::get_id()) {
      // A receive function asked to stop: the thread ends after this pass and
      // the owner's next Stop or the destructor joins it.
      return;
    }
    {
      std::lock_guard<std::mutex> role(role_lock_);
      if (reader_ == Reader::kHelper && helper_id_ == std::this_thread::get_id())
        return;  // the same, on the helper: it leaves the socket after this pass
    }
    thread = std::move(receive_thread_);
    reader = std::move(reader_thread_);
  }
  if (thread.joinable())
    thread.join();
  if (reader.joinable())
    reader.join();
  {
    // The helper sees the stop at once (the stop descriptor is readable); its
    // descriptors are closed only after it has left the socket.
    std::unique_lock<std::mutex> role(role_lock_);
    role_changed_.wait(role, [this] { return reader_ != Reader::kHelper; });
    helper_running_ = false;
    helper_socket_fd_ = -1;
    helper_stop_fd_ = -1;
    if (handback_fd_ >= 0)
      close(handback_fd_);
    handback_fd_ = -1;
  }
  std::map<int64_t, std::shared_ptr<RemoteQueue>> remotes;
  {
    std::lock_guard<std::mutex> guard(lock_a_);
    if (socket_fd_ >= 0)
      close(socket_fd_);  // the kernel removes the name with the last descriptor
    if (wake_fd_ >= 0)
      close(wake_fd_);
    socket_fd_ = -1;
    wake_fd_ = -1;
    remotes.swap(remote_queues_);
    listeners_.clear();
  }
  std::map<std::string, LargeBlock> blocks;
  std::deque<LargeBlock> free_blocks;
  {
    std::lock_guard<std::mutex> guard(lock_c_);
    blocks.swap(large_blocks_);
    free_blocks.swap(free_blocks_);
    free_block_bytes_ = 0;
  }
  std::lock_guard<std::mutex> guard(waiting_lock_);
  for (auto& waiting : waiting_)
    waiting.clear();
  waiting_blocks_ = 0;
}

int32_t IPCMessagerImpl::AddListener(ReceiveFunction receive) {
  std::lock_guard<std::mutex> guard(lock_a_);
  ++listener_counter_;
  if (listener_counter_ == -1)
    return -1;
  listeners_[listener_counter_] = std::move(receive);
  return listener_counter_;
}

void IPCMessagerImpl::RemoveListener(int32_t channel_id) {
  if (channel_id == -1)
    return;
  std::lock_guard<std::mutex> guard(lock_a_);
  listeners_.erase(channel_id);
}

void IPCMessagerImpl::OpenRemoteMessageQueue(int64_t queue_id) {
  Delegate* delegate = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_a_);
    if (remote_queues_.count(queue_id))
      return;
    if (remote_queues_.size() >= kMaxRemoteQueues) {
      LOG(ERROR) << "[IPCMessagerImpl::OpenRemoteMessageQueue] ERROR: " << BuildQueueName(queue_id)
                 << ": " << remote_queues_.size() << " peer queues are open already";
      return;
    }
    delegate = delegate_;
  }
  if (delegate)
    delegate->OnRemoteQueueOpening();
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG(ERROR) << "[IPCMessagerImpl::OpenRemoteMessageQueue] ERROR: " << strerror(errno);
    return;
  }
  sockaddr_un address;
  const socklen_t length = AbstractSocketAddress(SocketNameFor(queue_id), &address);
  timeval deadline{kSendDeadlineMs / 1000, (kSendDeadlineMs % 1000) * 1000};
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof(deadline)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    LOG(ERROR) << "[IPCMessagerImpl::OpenRemoteMessageQueue] ERROR: " << BuildQueueName(queue_id)
               << ": " << strerror(errno);
    close(fd);
    return;
  }
  auto remote = std::make_shared<RemoteQueue>(fd);
  std::lock_guard<std::mutex> guard(lock_a_);
  remote_queues_.emplace(queue_id, std::move(remote));  // a racing open keeps the first
}

void IPCMessagerImpl::CloseRemoteMessageQueue(int64_t queue_id) {
  std::shared_ptr<RemoteQueue> remote;
  std::lock_guard<std::mutex> guard(lock_a_);
  auto it = remote_queues_.find(queue_id);
  if (it == remote_queues_.end())
    return;
  remote = std::move(it->second);
  remote_queues_.erase(it);
}

int64_t IPCMessagerImpl::GetMessageQueueId() {
  std::lock_guard<std::mutex> guard(lock_a_);
  return own_queue_id_;
}

std::string IPCMessagerImpl::GetMessageQueueName() {
  return BuildQueueName(GetMessageQueueId());
}

void IPCMessagerImpl::RemoveMessageQueue(int64_t queue_id) {
  // A socket queue's name goes with its owner's last descriptor; only a queue
  // this messager has open can be dropped here.
  CloseRemoteMessageQueue(queue_id);
}

}  // namespace ipc
}  // namespace vorla_extension
