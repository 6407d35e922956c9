#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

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

namespace vorla_extension {
namespace ipc {

namespace {

// One priority byte, the frame, and one spare byte so that an oversized
// datagram shows up as truncated.
constexpr size_t kEnvelopeSize = 1;
constexpr size_t kDatagramBufferSize = kEnvelopeSize + kMaxQueueMessageSize + 1;
// Datagrams taken from the socket in one call.
constexpr unsigned kReceiveBatch = 8;

}  // namespace

// Room for the sender's credentials and the one descriptor a large message's
// block travels as; a sender that passes more loses the rest to the kernel.
constexpr size_t kControlSize = CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int));

struct IPCMessagerImpl::ReceiveBatch {
  ReceiveBatch() : data(kReceiveBatch * kDatagramBufferSize) {}
  std::vector<uint8_t> data;
  alignas(cmsghdr) char control[kReceiveBatch][kControlSize];
  iovec parts[kReceiveBatch];
  mmsghdr headers[kReceiveBatch];
};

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
  own_uid_ = getuid();
  listeners_.clear();

  std::string error;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int on = 1;
  sockaddr_un address;
  const socklen_t address_length = AbstractSocketAddress(SocketNameFor(own_queue_id_), &address);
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

bool IPCMessagerImpl::SendAsyncMessage(int64_t source_queue_id,
                                       int32_t source_channel_id,
                                       int64_t destination_queue_id,
                                       int32_t destination_channel_id,
                                       const IPCMessage& message) {
  // The header's fields are copied; the payload is sent from where it lies,
  // so a large one is copied once, into its block.
  IPCMessage header;
  header.priority = message.priority;
  header.message_class = message.message_class;
  header.message_id = message.message_id;
  header.callback_id = message.callback_id;
  header.handed_block = message.handed_block;
  header.source_channel_id = source_channel_id;
  header.source_queue_id = source_queue_id;
  header.destination_channel_id = destination_channel_id;
  header.destination_queue_id = destination_queue_id;
  {
    std::lock_guard<std::mutex> guard(lock_b_);
    ++sequence_counter_;
    header.sequence_number = source_queue_id + sequence_counter_;
  }
  const bool sent = DoSendAsyncMessage(header, message.payload.data(), message.payload.size());
  if (!sent) {
    LOG(WARNING) << "[IPCMessagerImpl::SendAsyncMessage] send failed: message_id "
                 << message.message_id << " callback_id " << message.callback_id
                 << " destination " << BuildQueueName(destination_queue_id);
  }
  return sent;
}

bool IPCMessagerImpl::DoSendAsyncMessage(const IPCMessage& message,
                                         const char* payload,
                                         size_t size) {
  std::shared_ptr<RemoteQueue> remote;
  {
    std::lock_guard<std::mutex> guard(lock_a_);
    auto it = remote_queues_.find(message.destination_queue_id);
    if (it != remote_queues_.end())
      remote = it->second;
  }
  if (!remote)
    return false;
  uint8_t envelope = message.priority ? 1 : 0;
  uint8_t header[kIpcHeaderSize];
  std::string block_name;
  // Held until the send is done, so that the descriptor passed is the
  // block's even if the peer is dropped meanwhile.
  std::shared_ptr<SharedMemory> block;
  // The block whose descriptor travels beside the message, if any.
  const SharedMemory* handed = nullptr;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec parts[3] = {{&envelope, kEnvelopeSize}, {header, kIpcHeaderSize}, {nullptr, 0}};
  if (size < kLargePayloadThreshold) {
    WriteIpcHeader(message, 0, static_cast<uint32_t>(size), header);
    parts[2] = {const_cast<char*>(payload), size};
    if (message.handed_block) {
      // Only a sealed block has a descriptor a peer may be handed.
      if (message.handed_block->read_only_fd() < 0)
        return false;
      handed = message.handed_block.get();
    }
  } else {
    block = PutInBlock(message, payload, size);
    if (!block)
      return false;
    block_name = block->name();
    WriteIpcHeader(message, static_cast<uint32_t>(size), static_cast<uint32_t>(block_name.size()),
                   header);
    parts[2] = {&block_name[0], block_name.size()};
    handed = block.get();
  }
  msghdr datagram{};
  datagram.msg_iov = parts;
  datagram.msg_iovlen = 3;
  if (handed) {
    // The block travels as a read-only descriptor beside its name: the peer
    // maps what it was handed instead of opening a name that any process of
    // this user could open as well.
    datagram.msg_control = control;
    datagram.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&datagram);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = handed->read_only_fd();
    memcpy(CMSG_DATA(rights), &fd, sizeof(fd));
  }
  // SO_SNDTIMEO bounds the wait for room in the peer's queue to the deadline.
  ssize_t written;
  do {
    written = sendmsg(remote->fd, &datagram, MSG_NOSIGNAL);
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    const int error = errno;
    LOG(WARNING) << "[IPCMessagerImpl::DoSendAsyncMessage] Error: "
                 << (error == EAGAIN ? std::string("queue full at the deadline")
                                     : std::string(strerror(error)));
    if (!block_name.empty())  // the peer never saw the block
      KeepFreeBlock(TakeLargeBlock(block_name));
    return false;
  }
  return true;
}

std::shared_ptr<SharedMemory> IPCMessagerImpl::PutInBlock(const IPCMessage& message,
                                                          const char* payload,
                                                          size_t size) {
  if (size > kMaxLargeMessageSize) {
    LOG(WARNING) << "[IPCMessagerImpl::PutInBlock] payload of " << size
                 << " bytes is larger than a block may be";
    return nullptr;
  }
  const uint32_t large_size = static_cast<uint32_t>(size);
  std::shared_ptr<SharedMemory> block = TakeFreeBlock(large_size, message.destination_queue_id);
  if (!block) {
    block = std::make_shared<SharedMemory>();
    // Named after this process's queue: the receiver checks that a block's
    // name is its sender's. The memory has no name in the file system, so it
    // goes with the last descriptor, also when its maker is killed.
    const std::string name = NewOwnedBlockName(message.source_queue_id);
    // The whole section is mapped, so a later, larger payload fits as well.
    if (!block->CreateSealed(name, large_size) || !block->Map(block->section_size())) {
      LOG(WARNING) << "[IPCMessagerImpl::PutInBlock] cannot create block of " << large_size
                   << " bytes";
      return nullptr;
    }
  }
  platform::os::CopyForPeer(block->memory(), payload, large_size);
  std::lock_guard<std::mutex> guard(lock_c_);
  large_blocks_[block->name()] = LargeBlock{block, message.destination_queue_id};
  return block;
}

std::shared_ptr<SharedMemory> IPCMessagerImpl::TakeFreeBlock(uint32_t size,
                                                             int64_t destination_queue_id) {
  std::lock_guard<std::mutex> guard(lock_c_);
  auto best = free_blocks_.end();
  for (auto it = free_blocks_.begin(); it != free_blocks_.end(); ++it) {
    if (it->destination_queue_id != destination_queue_id)
      continue;
    const size_t section = it->memory->mapped_size();
    // The smallest that fits, and not one far larger than the payload.
    if (section >= size && section <= 2 * static_cast<size_t>(size) + (1u << 16) &&
        (best == free_blocks_.end() || section < best->memory->mapped_size()))
      best = it;
  }
  if (best == free_blocks_.end())
    return nullptr;
  std::shared_ptr<SharedMemory> block = std::move(best->memory);
  free_blocks_.erase(best);
  free_block_bytes_ -= block->mapped_size();
  return block;
}

void IPCMessagerImpl::KeepFreeBlock(LargeBlock block) {
  // A block whose name someone removed can never be named on the wire again
  // (only a named block can lose its name; sealed ones have none to lose).
  if (!block.memory || !block.memory->IsNameLinked() ||
      block.memory->mapped_size() > kMaxFreeBlockBytes)
    return;
  std::vector<LargeBlock> dropped;  // freed after the lock
  std::lock_guard<std::mutex> guard(lock_c_);
  free_block_bytes_ += block.memory->mapped_size();
  free_blocks_.push_back(std::move(block));
  while (free_blocks_.size() > kMaxFreeBlocks || free_block_bytes_ > kMaxFreeBlockBytes) {
    free_block_bytes_ -= free_blocks_.front().memory->mapped_size();
    dropped.push_back(std::move(free_blocks_.front()));
    free_blocks_.pop_front();
  }
}

IPCMessagerImpl::LargeBlock IPCMessagerImpl::TakeLargeBlock(const std::string& block_name) {
  std::lock_guard<std::mutex> guard(lock_c_);
  LargeBlock block;
  auto it = large_blocks_.find(block_name);
  if (it != large_blocks_.end()) {
    block = std::move(it->second);
    large_blocks_.erase(it);
  }
  return block;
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

bool IPCMessagerImpl::ReleaseLargeMessage(const std::string& block_name,
                                          int64_t releasing_queue_id) {
  LargeBlock block;
  {
    std::lock_guard<std::mutex> guard(lock_c_);
    auto it = large_blocks_.find(block_name);
    if (it == large_blocks_.end())
      return false;
    if (it->second.destination_queue_id != releasing_queue_id) {
      LOG(WARNING) << "[IPCMessagerImpl::ReleaseLargeMessage] refused the release of a block "
                   << "sent to queue " << it->second.destination_queue_id << " by queue "
                   << releasing_queue_id;
      return false;
    }
    block = std::move(it->second);
    large_blocks_.erase(it);
  }
  KeepFreeBlock(std::move(block));
  return true;
}

size_t IPCMessagerImpl::ReleaseLargeMessagesTo(int64_t destination_queue_id) {
  std::vector<std::shared_ptr<SharedMemory>> dropped;
  std::lock_guard<std::mutex> guard(lock_c_);
  size_t count = 0;
  for (auto it = large_blocks_.begin(); it != large_blocks_.end();) {
    if (it->second.destination_queue_id == destination_queue_id) {
      dropped.push_back(std::move(it->second.memory));
      it = large_blocks_.erase(it);
      ++count;
    } else {
      ++it;
    }
  }
  // The pooled blocks of a gone peer serve no later payload.
  for (auto it = free_blocks_.begin(); it != free_blocks_.end();) {
    if (it->destination_queue_id == destination_queue_id) {
      free_block_bytes_ -= it->memory->mapped_size();
      dropped.push_back(std::move(it->memory));
      it = free_blocks_.erase(it);
    } else {
      ++it;
    }
  }
  return count;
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

size_t IPCMessagerImpl::FreeBlockCount() {
  std::lock_guard<std::mutex> guard(lock_c_);
  return free_blocks_.size();
}

bool IPCMessagerImpl::ReadLargeMessage(const IPCMessage& message, std::string* payload) {
  payload->clear();
  const std::string& block_name = message.payload;
  if (message.large_size == 0 || message.large_size > kMaxLargeMessageSize ||
      !IsOwnedBlockName(block_name, message.source_queue_id)) {
    return false;
  }
  if (message.block)
    return SharedMemory::ReadSealed(message.block->fd(), message.large_size, payload);
  SharedMemory block;
  return block.Open(block_name) && block.Read(message.large_size, payload);
}

bool IPCMessagerImpl::DrainSocket(ReceiveBatch* batch, bool wait) {
  for (;;) {
    size_t room;
    {
      std::lock_guard<std::mutex> guard(waiting_lock_);
      const size_t waiting = waiting_[0].size() + waiting_[1].size();
      room = WaitingFull() ? 0 : kMaxQueueMessages - waiting;
    }
    if (room == 0)
      return true;
    const unsigned count = static_cast<unsigned>(std::min<size_t>(kReceiveBatch, room));
    for (unsigned i = 0; i < count; ++i) {
      batch->parts[i] = {batch->data.data() + i * kDatagramBufferSize, kDatagramBufferSize};
      msghdr& header = batch->headers[i].msg_hdr;
      header = msghdr{};
      header.msg_iov = &batch->parts[i];
      header.msg_iovlen = 1;
      header.msg_control = batch->control[i];
      header.msg_controllen = sizeof(batch->control[i]);
    }
    // Waiting, the first datagram is awaited and the others taken as they are.
    const int flags = (wait ? MSG_WAITFORONE : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC;
    const int received = recvmmsg(socket_fd_, batch->headers, count, flags, nullptr);
    if (received < 0) {
      if (errno == EAGAIN || errno == EINTR)
        return true;
      LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] Error: " << strerror(errno);
      return false;
    }
    for (int i = 0; i < received; ++i)
      QueueDatagram(batch->headers[i].msg_hdr, batch->headers[i].msg_len,
                    batch->data.data() + i * kDatagramBufferSize);
    if (static_cast<unsigned>(received) < count)
      return true;
    wait = false;
  }
}

void IPCMessagerImpl::QueueDatagram(const msghdr& header, size_t received, const uint8_t* data) {
  const ucred* credentials = nullptr;
  // Every descriptor that came is owned here at once, so that each way out
  // below closes it; only the first is a block.
  std::shared_ptr<const ReceivedBlock> block;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
    if (c->cmsg_level != SOL_SOCKET)
      continue;
    if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      credentials = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    } else if (c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(0)) {
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(fd));
        auto owned = std::make_shared<const ReceivedBlock>(fd);
        if (!block)
          block = std::move(owned);
      }
    }
  }
  if (!credentials || credentials->uid != own_uid_) {
    LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a message of another user";
    return;
  }
  if (received == 0 && credentials->pid == getpid())
    return;  // the wake-up of SetStopFlag
  if ((header.msg_flags & MSG_TRUNC) || received < kEnvelopeSize ||
      received > kEnvelopeSize + kMaxQueueMessageSize) {
    LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a message of bad size "
                 << received;
    return;
  }
  int64_t source_queue_id = -1;
  if (received >= kEnvelopeSize + 16)
    memcpy(&source_queue_id, data + kEnvelopeSize + 8, sizeof(source_queue_id));
  if ((source_queue_id >> 32) != credentials->pid) {
    LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a message whose source "
                 << source_queue_id << " is not its sender " << credentials->pid;
    return;
  }
  const int priority = data[0] ? 1 : 0;
  std::lock_guard<std::mutex> guard(waiting_lock_);
  if (block)
    ++waiting_blocks_;
  waiting_[priority].push_back(
      Waiting{std::vector<uint8_t>(data + kEnvelopeSize, data + received), std::move(block)});
}

bool IPCMessagerImpl::WaitingFull() const {
  return waiting_[0].size() + waiting_[1].size() >= kMaxQueueMessages ||
         waiting_blocks_ >= kMaxWaitingBlocks;
}

void IPCMessagerImpl::SocketReaderProc() {
  std::unique_ptr<ReceiveBatch> batch(new ReceiveBatch);
  int socket_fd;
  int wake_fd;
  {
    std::lock_guard<std::mutex> guard(lock_a_);
    socket_fd = socket_fd_;
    wake_fd = wake_fd_;
  }
  uint64_t watched = 0;
  while (!stop_flag_.load()) {
    {
      std::unique_lock<std::mutex> lock(waiting_lock_);
      reader_parked_ = true;
      reader_wake_.wait(lock, [this] { return stop_flag_.load() || dispatching_.load(); });
      reader_parked_ = false;
      // Most receive functions return at once; the reader steps in only for
      // one that still holds the receive thread a while later.
      watched = dispatch_count_.load();
      reader_wake_.wait_for(lock, std::chrono::milliseconds(kReaderStepInMs),
                            [this] { return stop_flag_.load(); });
      if (stop_flag_.load())
        break;
    }
    bool failed = false;
    while (!stop_flag_.load() && StillDispatching(watched)) {
      {
        // With 1024 messages waiting the socket is left alone, so that its
        // senders feel the full queue.
        std::unique_lock<std::mutex> lock(waiting_lock_);
        reader_wake_.wait(lock, [this] { return stop_flag_.load() || !WaitingFull(); });
      }
      pollfd fds[2] = {{socket_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      poll(fds, 2, kReaderStepInMs);
      // A receive thread that holds the lock reads the socket itself. Once it
      // is done with the watched message it reads the socket again itself, so
      // draining after that could queue a message behind its back.
      std::unique_lock<std::mutex> drain(drain_lock_, std::try_to_lock);
      if (!drain.owns_lock() || !StillDispatching(watched))
        continue;
      if (!DrainSocket(batch.get(), /*wait=*/false)) {
        failed = true;
        break;
      }
    }
    if (failed)
      break;
  }
  // A socket that failed ends the receiving of this process: the receive
  // thread must not wait for messages that never come.
  SetStopFlag();
}

bool IPCMessagerImpl::StillDispatching(uint64_t watched) const {
  return dispatching_.load() && dispatch_count_.load() == watched;
}

bool IPCMessagerImpl::TakeWaiting(Waiting* waiting) {
  bool wake_reader = false;
  {
    std::lock_guard<std::mutex> lock(waiting_lock_);
    auto& queue = !waiting_[1].empty() ? waiting_[1] : waiting_[0];
    if (queue.empty())
      return false;
    const bool was_full = WaitingFull();
    *waiting = std::move(queue.front());
    queue.pop_front();
    if (waiting->block)
      --waiting_blocks_;
    dispatching_.store(true);
    ++dispatch_count_;
    wake_reader = reader_parked_ || was_full;
  }
  if (wake_reader)
    reader_wake_.notify_all();
  return true;
}

void IPCMessagerImpl::MessageThreadProc() {
  std::unique_ptr<ReceiveBatch> batch(new ReceiveBatch);
  Waiting waiting;
  while (!stop_flag_.load()) {
    bool drained;
    {
      // Whatever came meanwhile is read first, so that a priority message
      // that is already here goes before the others. With nothing waiting
      // the read waits for the next datagram. The reader queues only under
      // the drain lock: counted before it, a message the reader was queueing
      // just then would wait behind a read that waits for another datagram.
      std::lock_guard<std::mutex> drain(drain_lock_);
      const bool wait = WaitingMessageCount() == 0;
      drained = DrainSocket(batch.get(), wait);
    }
    if (!drained) {
      SetStopFlag();
      break;
    }
    if (stop_flag_.load())
      break;
    if (TakeWaiting(&waiting)) {
      Dispatch(&waiting);
      waiting.block.reset();
      dispatching_.store(false);
    }
  }
  thread_running_.store(false);
}

void IPCMessagerImpl::AcceptReceiveHelper() {
  std::lock_guard<std::mutex> role(role_lock_);
  helper_accepted_ = true;
  if (!helper_batch_storage_)
    helper_batch_storage_.reset(new ReceiveBatch);
}

bool IPCMessagerImpl::DispatchAllWaiting() {
  Waiting waiting;
  bool any = false;
  while (!stop_flag_.load() && TakeWaiting(&waiting)) {
    Dispatch(&waiting);
    waiting.block.reset();
    dispatching_.store(false);
    any = true;
  }
  return any;
}

bool IPCMessagerImpl::WaitingAfterReader() {
  // The socket reader queues only under the drain lock, and only while a
  // receive function runs: once the lock is had here, after the last one
  // ended, nothing more can come in behind this count.
  std::lock_guard<std::mutex> drain(drain_lock_);
  return WaitingMessageCount() != 0;
}

bool IPCMessagerImpl::ReceiveWhileIdle(int wake_fd) {
  int socket_fd;
  int stop_fd;
  {
    std::unique_lock<std::mutex> role(role_lock_);
    if (!helper_running_ || stop_flag_.load() || reader_ == Reader::kHelper)
      return false;
    if (reader_ == Reader::kReceiveThread) {
      helper_wants_socket_ = true;
      uint64_t one = 1;
      ssize_t ignored = write(handback_fd_, &one, sizeof(one));
      (void)ignored;
      // The receive thread gives the socket back after the receive function
      // it runs, which in a process with a helper only posts a task.
      role_changed_.wait_for(role, std::chrono::milliseconds(kReaderStepInMs), [this] {
        return stop_flag_.load() || reader_ != Reader::kReceiveThread;
      });
      if (stop_flag_.load() || reader_ == Reader::kReceiveThread) {
        helper_wants_socket_ = false;
        return false;
      }
    }
    reader_ = Reader::kHelper;
    helper_id_ = std::this_thread::get_id();
    helper_wants_socket_ = false;
    socket_fd = helper_socket_fd_;
    stop_fd = helper_stop_fd_;
  }
  bool worked = true;
  bool failed = false;
  bool burst = false;
  // Messages read while the socket was elsewhere go first, and so does one
  // the socket reader queued as the last receive function ended: the socket
  // it came through may be empty now.
  if (!DispatchAllWaiting() && !WaitingAfterReader()) {
    pollfd fds[3] = {{socket_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = poll(fds, 3, -1);
    if (stop_flag_.load()) {
      worked = false;
    } else if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR))) {
      {
        std::lock_guard<std::mutex> drain(drain_lock_);
        failed = !DrainSocket(helper_batch_storage_.get(), /*wait=*/false);
      }
      burst = WaitingMessageCount() > 1;
      if (!failed)
        DispatchAllWaiting();
    }
  }
  bool wake_stand_in;
  {
    std::lock_guard<std::mutex> role(role_lock_);
    reader_ = Reader::kNobody;
    helper_left_at_ = std::chrono::steady_clock::now();
    // A receive thread that waits without a bound starts counting the step;
    // one that already counts is left alone, so a stream of short tasks wakes
    // it at most once a step. After a burst it reads at once: more are likely
    // on the way, and the kernel keeps only a few before the senders wait.
    if (burst)
      helper_left_at_ -= std::chrono::milliseconds(kReaderStepInMs);
    wake_stand_in = stand_in_parked_ || burst || stop_flag_.load();
  }
  if (wake_stand_in)
    role_changed_.notify_all();
  if (failed) {
    SetStopFlag();
    return false;
  }
  return worked;
}

bool IPCMessagerImpl::HelperIsReading() {
  std::lock_guard<std::mutex> role(role_lock_);
  return reader_ == Reader::kHelper;
}

void IPCMessagerImpl::StandInThreadProc() {
  std::unique_ptr<ReceiveBatch> batch(new ReceiveBatch);
  int socket_fd;
  int stop_fd;
  int handback_fd;
  {
    std::lock_guard<std::mutex> role(role_lock_);
    socket_fd = helper_socket_fd_;
    stop_fd = helper_stop_fd_;
    handback_fd = handback_fd_;
  }
  bool failed = false;
  while (!stop_flag_.load() && !failed) {
    {
      std::unique_lock<std::mutex> role(role_lock_);
      for (;;) {
        if (stop_flag_.load())
          break;
        if (reader_ == Reader::kHelper) {
          stand_in_parked_ = true;
          role_changed_.wait(role);
          stand_in_parked_ = false;
          continue;
        }
        // Nobody reads: the helper runs its tasks and is likely back soon.
        const auto due = helper_left_at_ + std::chrono::milliseconds(kReaderStepInMs);
        if (reader_ == Reader::kNobody && std::chrono::steady_clock::now() >= due)
          break;
        role_changed_.wait_until(role, due);
      }
      if (stop_flag_.load())
        break;
      reader_ = Reader::kReceiveThread;
      helper_wants_socket_ = false;  // a request of before: the helper will ask again
    }
    // Reads as the receive thread always does, until the helper asks back.
    for (;;) {
      DispatchAllWaiting();
      if (!stop_flag_.load() && WaitingAfterReader())
        continue;
      pollfd fds[3] = {{socket_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {handback_fd, POLLIN, 0}};
      poll(fds, 3, -1);
      if (stop_flag_.load())
        break;
      if (fds[2].revents & POLLIN) {
        uint64_t count;
        ssize_t ignored = read(handback_fd, &count, sizeof(count));
        (void)ignored;
      }
      {
        std::lock_guard<std::mutex> role(role_lock_);
        if (helper_wants_socket_)
          break;
      }
      if (fds[0].revents & (POLLIN | POLLERR)) {
        std::lock_guard<std::mutex> drain(drain_lock_);
        if (!DrainSocket(batch.get(), /*wait=*/false)) {
          failed = true;
          break;
        }
      }
    }
    {
      std::lock_guard<std::mutex> role(role_lock_);
      reader_ = Reader::kNobody;
      helper_left_at_ = std::chrono::steady_clock::now();
    }
    role_changed_.notify_all();
  }
  if (failed)
    SetStopFlag();
  thread_running_.store(false);
}

void IPCMessagerImpl::Dispatch(Waiting* waiting) {
  IPCMessage message;
  std::string error;
  if (!ParseQueueMessage(waiting->frame.data(), waiting->frame.size(), &message, &error)) {
    LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a bad message: " << error;
    return;
  }
  // A large message's block, or the block a frame's announcement names; a
  // descriptor beside any other message is closed unused.
  if (message.large_size != 0 ||
      (message.message_class == kMessageClassAnswer && message.message_id == kVideoFrameAvailable))
    message.block = std::move(waiting->block);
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
