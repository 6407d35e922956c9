#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

// Receiving: the socket, the waiting messages, the reader thread and the
// helper that reads in the receive thread's place.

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

bool IPCMessagerImpl::AcceptDatagram(const msghdr& header,
                                     size_t received,
                                     const uint8_t* data,
                                     uid_t own_uid,
                                     std::shared_ptr<const ReceivedBlock>* block) {
  const ucred* credentials = nullptr;
  // Every descriptor that came is owned here at once, so that each way out
  // below closes it; only the first is a block.
  block->reset();
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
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
        if (!*block)
          *block = std::move(owned);
      }
    }
  }
  if (!credentials || credentials->uid != own_uid) {
    LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a message of another user";
    return false;
  }
  if (received == 0 && credentials->pid == getpid())
    return false;  // the wake-up of SetStopFlag
  if ((header.msg_flags & MSG_TRUNC) || received < kEnvelopeSize ||
      received > kEnvelopeSize + kMaxQueueMessageSize) {
    LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a message of bad size "
                 << received;
    return false;
  }
  int64_t source_queue_id = -1;
  if (received >= kEnvelopeSize + 16)
    memcpy(&source_queue_id, data + kEnvelopeSize + 8, sizeof(source_queue_id));
  if ((source_queue_id >> 32) != credentials->pid) {
    LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a message whose source "
                 << source_queue_id << " is not its sender " << credentials->pid;
    return false;
  }
  return true;
}

void IPCMessagerImpl::QueueDatagram(const msghdr& header, size_t received, const uint8_t* data) {
  std::shared_ptr<const ReceivedBlock> block;
  if (!AcceptDatagram(header, received, data, own_uid_, &block))
    return;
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

bool IPCMessagerImpl::ParseReceived(const uint8_t* frame,
                                    size_t size,
                                    std::shared_ptr<const ReceivedBlock> block,
                                    IPCMessage* message) {
  std::string error;
  if (!ParseQueueMessage(frame, size, message, &error)) {
    LOG(WARNING) << "[IPCMessagerImpl::MessageThreadProc] dropped a bad message: " << error;
    return false;
  }
  // A large message's block, or the block a frame's announcement names; a
  // descriptor beside any other message is closed unused.
  if (message->large_size != 0 || (message->message_class == kMessageClassAnswer &&
                                   message->message_id == kVideoFrameAvailable))
    message->block = std::move(block);
  return true;
}

void IPCMessagerImpl::Dispatch(Waiting* waiting) {
  IPCMessage message;
  if (!ParseReceived(waiting->frame.data(), waiting->frame.size(), std::move(waiting->block),
                     &message))
    return;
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

int IPCMessagerImpl::BindQueueSocket(int64_t queue_id, bool nonblocking, std::string* error) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  const int on = 1;
  sockaddr_un address;
  const socklen_t address_length = AbstractSocketAddress(SocketNameFor(queue_id), &address);
  if (fd < 0) {
    *error = strerror(errno);
  } else if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
    *error = strerror(errno);
  } else if (bind(fd, reinterpret_cast<sockaddr*>(&address), address_length) != 0) {
    *error = BuildQueueName(queue_id) + ": " + strerror(errno);
  } else {
    return fd;
  }
  if (fd >= 0)
    close(fd);
  return -1;
}

IPCMessagerImpl::Receipt IPCMessagerImpl::ReceiveOne(int fd,
                                                     std::vector<uint8_t>* buffer,
                                                     IPCMessage* message) {
  buffer->resize(kDatagramBufferSize);
  alignas(cmsghdr) char control[kControlSize];
  iovec part{buffer->data(), buffer->size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof(control);
  ssize_t received;
  do {
    received = recvmsg(fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno == EAGAIN)
      return Receipt::kNone;
    LOG(WARNING) << "[IPCMessagerImpl::ReceiveOne] Error: " << strerror(errno);
    return Receipt::kFailed;
  }
  std::shared_ptr<const ReceivedBlock> block;
  const uint8_t* data = buffer->data();
  if (!AcceptDatagram(header, static_cast<size_t>(received), data, getuid(), &block) ||
      !ParseReceived(data + kEnvelopeSize, static_cast<size_t>(received) - kEnvelopeSize,
                     std::move(block), message)) {
    return Receipt::kDropped;
  }
  return Receipt::kMessage;
}

}  // namespace ipc
}  // namespace vorla_extension
