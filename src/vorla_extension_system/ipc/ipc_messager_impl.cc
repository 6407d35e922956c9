#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

#include "src/vorla_extension_system/ipc/owned_block_name.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "src/logging/logging.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"

namespace vorla_extension {
namespace ipc {

namespace {

// One priority byte, the frame, and one spare byte so that an oversized
// datagram shows up as truncated.
constexpr size_t kEnvelopeSize = 1;
constexpr size_t kDatagramBufferSize = kEnvelopeSize + kMaxQueueMessageSize + 1;

socklen_t FillAddress(const std::string& name, sockaddr_un* address) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // Abstract namespace: the first byte of the path is NUL.
  const size_t length = std::min(name.size(), sizeof(address->sun_path) - 1);
  memcpy(address->sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

struct IPCMessagerImpl::RemoteQueue {
  explicit RemoteQueue(int descriptor) : fd(descriptor) {}
  ~RemoteQueue() { close(fd); }
  int fd;
};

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
  listeners_.clear();

  std::string error;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int on = 1;
  sockaddr_un address;
  const socklen_t address_length = FillAddress(SocketNameFor(own_queue_id_), &address);
  if (fd < 0 || wake < 0) {
    error = strerror(errno);
  } else if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
    error = strerror(errno);
  } else if (bind(fd, reinterpret_cast<sockaddr*>(&address), address_length) != 0) {
    error = BuildQueueName(own_queue_id_) + ": " + strerror(errno);
  }
  if (!error.empty()) {
    if (fd >= 0)
      close(fd);
    if (wake >= 0)
      close(wake);
    LOG(ERROR) << "[IPCMessagerImpl::Start] ERROR: " << error;
    if (delegate_)
      delegate_->OnMessagerStarted(false);
    return false;
  }
  socket_fd_ = fd;
  wake_fd_ = wake;
  thread_running_.store(true);
  receive_thread_ = std::thread(&IPCMessagerImpl::MessageThreadProc, this);
  reader_thread_ = std::thread(&IPCMessagerImpl::SocketReaderProc, this);
  if (delegate_)
    delegate_->OnMessagerStarted(true);
  return true;
}

void IPCMessagerImpl::SetStopFlag() {
  stop_flag_.store(true);
  {
    std::lock_guard<std::mutex> guard(waiting_lock_);
    waiting_changed_.notify_all();
  }
  std::lock_guard<std::mutex> guard(lock_a_);
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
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
    thread = std::move(receive_thread_);
    reader = std::move(reader_thread_);
  }
  if (thread.joinable())
    thread.join();
  if (reader.joinable())
    reader.join();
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
  {
    std::lock_guard<std::mutex> guard(lock_c_);
    blocks.swap(large_blocks_);
  }
  std::lock_guard<std::mutex> guard(waiting_lock_);
  for (auto& waiting : waiting_)
    waiting.clear();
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
  const socklen_t length = FillAddress(SocketNameFor(queue_id), &address);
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

bool IPCMessagerImpl::SendAsyncMessage(int64_t source_queue_id,
                                       int32_t source_channel_id,
                                       int64_t destination_queue_id,
                                       int32_t destination_channel_id,
                                       IPCMessage message) {
  message.source_channel_id = source_channel_id;
  message.source_queue_id = source_queue_id;
  message.destination_channel_id = destination_channel_id;
  message.destination_queue_id = destination_queue_id;
  {
    std::lock_guard<std::mutex> guard(lock_b_);
    ++sequence_counter_;
    message.sequence_number = source_queue_id + sequence_counter_;
  }
  const bool sent = DoSendAsyncMessage(message);
  if (!sent) {
    LOG(WARNING) << "[IPCMessagerImpl::SendAsyncMessage] send failed: message_id "
                 << message.message_id << " callback_id " << message.callback_id
                 << " destination " << BuildQueueName(destination_queue_id);
  }
  return sent;
}

bool IPCMessagerImpl::DoSendAsyncMessage(const IPCMessage& message) {
  std::shared_ptr<RemoteQueue> remote;
  {
    std::lock_guard<std::mutex> guard(lock_a_);
    auto it = remote_queues_.find(message.destination_queue_id);
    if (it != remote_queues_.end())
      remote = it->second;
  }
  if (!remote)
    return false;
  std::vector<uint8_t> buffer(kEnvelopeSize + kMaxQueueMessageSize);
  buffer[0] = message.priority ? 1 : 0;
  const size_t length = WriteFrame(message, buffer.data() + kEnvelopeSize);
  if (length == 0)
    return false;
  // SO_SNDTIMEO bounds the wait for room in the peer's queue to the deadline.
  ssize_t written;
  do {
    written = send(remote->fd, buffer.data(), kEnvelopeSize + length, MSG_NOSIGNAL);
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    const int error = errno;
    LOG(WARNING) << "[IPCMessagerImpl::DoSendAsyncMessage] Error: "
                 << (error == EAGAIN ? std::string("queue full at the deadline")
                                     : std::string(strerror(error)));
    if (message.payload.size() >= kLargePayloadThreshold)  // the peer never saw the block
      ReleaseLargeMessage(std::string(reinterpret_cast<char*>(buffer.data()) + kEnvelopeSize +
                                          kIpcHeaderSize, 36));
    return false;
  }
  return true;
}

size_t IPCMessagerImpl::WriteFrame(const IPCMessage& message, uint8_t* buffer) {
  if (message.payload.size() < kLargePayloadThreshold) {
    const uint32_t size = static_cast<uint32_t>(message.payload.size());
    WriteIpcHeader(message, 0, size, buffer);
    memcpy(buffer + kIpcHeaderSize, message.payload.data(), size);
    return kIpcHeaderSize + size;
  }
  if (message.payload.size() > kMaxLargeMessageSize) {
    LOG(WARNING) << "[IPCMessagerImpl::WriteFrame] payload of " << message.payload.size()
                 << " bytes is larger than a block may be";
    return 0;
  }
  const uint32_t large_size = static_cast<uint32_t>(message.payload.size());
  auto block = std::make_shared<SharedMemory>();
  // Named after this process's queue, so the browser can find the block of a
  // child killed before it said the name.
  const std::string name = NewOwnedBlockName(message.source_queue_id);
  SharedMemoryOptions options;
  options.name = &name;
  options.size = large_size;
  if (!block->Create(options) || !block->Map(large_size)) {
    LOG(WARNING) << "[IPCMessagerImpl::WriteFrame] cannot create block of " << large_size
                 << " bytes";
    return 0;
  }
  memcpy(block->memory(), message.payload.data(), large_size);
  {
    std::lock_guard<std::mutex> guard(lock_c_);
    large_blocks_[name] = LargeBlock{block, message.destination_queue_id};
  }
  WriteIpcHeader(message, large_size, static_cast<uint32_t>(name.size()), buffer);
  memcpy(buffer + kIpcHeaderSize, name.data(), name.size());
  return kIpcHeaderSize + name.size();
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

void IPCMessagerImpl::ReleaseLargeMessage(const std::string& block_name) {
  std::shared_ptr<SharedMemory> block;
  std::lock_guard<std::mutex> guard(lock_c_);
  auto it = large_blocks_.find(block_name);
  if (it == large_blocks_.end())
    return;
  block = std::move(it->second.memory);
  large_blocks_.erase(it);
}

size_t IPCMessagerImpl::ReleaseLargeMessagesTo(int64_t destination_queue_id) {
  std::vector<std::shared_ptr<SharedMemory>> dropped;
  std::lock_guard<std::mutex> guard(lock_c_);
  for (auto it = large_blocks_.begin(); it != large_blocks_.end();) {
    if (it->second.destination_queue_id == destination_queue_id) {
      dropped.push_back(std::move(it->second.memory));
      it = large_blocks_.erase(it);
    } else {
      ++it;
    }
  }
  return dropped.size();
}

std::vector<std::string> IPCMessagerImpl::LargeBlockNames() {
  std::lock_guard<std::mutex> guard(lock_c_);
  std::vector<std::string> names;
  for (const auto& entry : large_blocks_)
    names.push_back(entry.first);
  return names;
}

size_t IPCMessagerImpl::WaitingMessageCount() {
  std::lock_guard<std::mutex> guard(waiting_lock_);
  return waiting_[0].size() + waiting_[1].size();
}

bool IPCMessagerImpl::ReadLargeMessage(const IPCMessage& message, std::string* payload) {
  payload->clear();
  const std::string& block_name = message.payload;
  if (message.large_size == 0 || message.large_size > kMaxLargeMessageSize ||
      !IsOwnedBlockName(block_name, message.source_queue_id)) {
    return false;
  }
  SharedMemory block;
  return block.Open(block_name) && block.Read(message.large_size, payload);
}

bool IPCMessagerImpl::DrainSocket(std::vector<uint8_t>* buffer) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(waiting_lock_);
      if (waiting_[0].size() + waiting_[1].size() >= kMaxQueueMessages)
        return true;
    }
    iovec io{buffer->data(), buffer->size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    const ssize_t received = recvmsg(socket_fd_, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (received < 0) {
      if (errno == EAGAIN || errno == EINTR)
        return true;
      LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] Error: " << strerror(errno);
      return false;
    }
    const ucred* credentials = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
        credentials = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    }
    if (!credentials || credentials->uid != getuid()) {
      LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a message of another user";
      continue;
    }
    if ((header.msg_flags & MSG_TRUNC) || received < static_cast<ssize_t>(kEnvelopeSize) ||
        static_cast<size_t>(received) > kEnvelopeSize + kMaxQueueMessageSize) {
      LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a message of bad size "
                   << received;
      continue;
    }
    int64_t source_queue_id = -1;
    if (static_cast<size_t>(received) >= kEnvelopeSize + 16)
      memcpy(&source_queue_id, buffer->data() + kEnvelopeSize + 8, sizeof(source_queue_id));
    if ((source_queue_id >> 32) != credentials->pid) {
      LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a message whose source "
                   << source_queue_id << " is not its sender " << credentials->pid;
      continue;
    }
    const int priority = (*buffer)[0] ? 1 : 0;
    std::lock_guard<std::mutex> guard(waiting_lock_);
    waiting_[priority].emplace_back(buffer->begin() + kEnvelopeSize, buffer->begin() + received);
    waiting_changed_.notify_all();
  }
}

void IPCMessagerImpl::SocketReaderProc() {
  std::vector<uint8_t> buffer(kDatagramBufferSize);
  int socket_fd;
  int wake_fd;
  {
    std::lock_guard<std::mutex> guard(lock_a_);
    socket_fd = socket_fd_;
    wake_fd = wake_fd_;
  }
  while (!stop_flag_.load()) {
    if (!DrainSocket(&buffer))
      break;
    {
      // With 1024 messages waiting the socket is left alone, so that its
      // senders feel the full queue.
      std::unique_lock<std::mutex> lock(waiting_lock_);
      waiting_changed_.wait(lock, [this] {
        return stop_flag_.load() ||
               waiting_[0].size() + waiting_[1].size() < kMaxQueueMessages;
      });
    }
    if (stop_flag_.load())
      break;
    pollfd fds[2] = {{socket_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    poll(fds, 2, -1);
  }
  // A socket that failed ends the receiving of this process: the receive
  // thread must not wait for messages that never come.
  SetStopFlag();
}

void IPCMessagerImpl::MessageThreadProc() {
  for (;;) {
    std::vector<uint8_t> frame;
    {
      std::unique_lock<std::mutex> lock(waiting_lock_);
      waiting_changed_.wait(lock, [this] {
        return stop_flag_.load() || !waiting_[0].empty() || !waiting_[1].empty();
      });
      if (stop_flag_.load())
        break;
      auto& queue = !waiting_[1].empty() ? waiting_[1] : waiting_[0];
      frame = std::move(queue.front());
      queue.pop_front();
      waiting_changed_.notify_all();
    }
    Dispatch(frame);
  }
  thread_running_.store(false);
}

void IPCMessagerImpl::Dispatch(const std::vector<uint8_t>& frame) {
  IPCMessage message;
  std::string error;
  if (!ParseQueueMessage(frame.data(), frame.size(), &message, &error)) {
    LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a bad message: " << error;
    return;
  }
  ReceiveFunction receive;
  {
    std::lock_guard<std::mutex> guard(lock_a_);
    auto it = listeners_.find(message.destination_channel_id);
    if (it != listeners_.end())
      receive = it->second;
  }
  if (receive)
    receive(message);
}

}  // namespace ipc
}  // namespace vorla_extension
