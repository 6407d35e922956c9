#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

// Sending: frames, the blocks of large payloads and their release.

#include "src/vorla_extension_system/ipc/owned_block_name.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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

IPCMessage IPCMessagerImpl::NextHeader(int64_t source_queue_id,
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
  std::lock_guard<std::mutex> guard(lock_b_);
  ++sequence_counter_;
  header.sequence_number = source_queue_id + sequence_counter_;
  return header;
}

bool IPCMessagerImpl::SendAsyncMessage(int64_t source_queue_id,
                                       int32_t source_channel_id,
                                       int64_t destination_queue_id,
                                       int32_t destination_channel_id,
                                       const IPCMessage& message) {
  const IPCMessage header = NextHeader(source_queue_id, source_channel_id, destination_queue_id,
                                       destination_channel_id, message);
  const bool sent = DoSendAsyncMessage(header, message.payload.data(), message.payload.size(),
                                       /*wait=*/true) == SendResult::kSent;
  if (!sent) {
    LOG(WARNING) << "[IPCMessagerImpl::SendAsyncMessage] send failed: message_id "
                 << message.message_id << " callback_id " << message.callback_id << " destination "
                 << BuildQueueName(destination_queue_id);
  }
  return sent;
}

IIPCMessager::SendResult IPCMessagerImpl::TrySendAsyncMessage(int64_t source_queue_id,
                                                              int32_t source_channel_id,
                                                              int64_t destination_queue_id,
                                                              int32_t destination_channel_id,
                                                              const IPCMessage& message) {
  const IPCMessage header = NextHeader(source_queue_id, source_channel_id, destination_queue_id,
                                       destination_channel_id, message);
  const SendResult result =
      DoSendAsyncMessage(header, message.payload.data(), message.payload.size(), /*wait=*/false);
  if (result == SendResult::kFailed) {
    LOG(WARNING) << "[IPCMessagerImpl::TrySendAsyncMessage] send failed: message_id "
                 << message.message_id << " callback_id " << message.callback_id << " destination "
                 << BuildQueueName(destination_queue_id);
  }
  return result;
}

int64_t IPCMessagerImpl::UnreadBytesAt(int64_t destination_queue_id) {
  std::shared_ptr<RemoteQueue> remote;
  {
    std::lock_guard<std::mutex> guard(lock_a_);
    auto it = remote_queues_.find(destination_queue_id);
    if (it != remote_queues_.end())
      remote = it->second;
  }
  // A datagram stays charged to its sender's socket until the reader takes
  // it, so what this socket has out is what the peer has not read.
  int unread = 0;
  if (!remote || ioctl(remote->fd, SIOCOUTQ, &unread) != 0)
    return -1;
  return unread;
}

IIPCMessager::SendResult IPCMessagerImpl::DoSendAsyncMessage(const IPCMessage& message,
                                                             const char* payload,
                                                             size_t size,
                                                             bool wait) {
  std::shared_ptr<RemoteQueue> remote;
  {
    std::lock_guard<std::mutex> guard(lock_a_);
    auto it = remote_queues_.find(message.destination_queue_id);
    if (it != remote_queues_.end())
      remote = it->second;
  }
  if (!remote)
    return SendResult::kFailed;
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
        return SendResult::kFailed;
      handed = message.handed_block.get();
    }
  } else {
    block = PutInBlock(message, payload, size);
    if (!block)
      return SendResult::kFailed;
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
  // Only an extension child's servant sends with |wait|: its call thread may
  // wait, up to the socket's send deadline, for the browser to read again
  // (the browser stops reading a child that is over its share). The browser
  // itself sends without waiting, from each child's channel thread.
  ssize_t written;
  do {
    written = sendmsg(remote->fd, &datagram, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    const int error = errno;
    if (!block_name.empty())  // the peer never saw the block
      KeepFreeBlock(TakeLargeBlock(block_name));
    if (error == EAGAIN && !wait)
      return SendResult::kQueueFull;
    LOG(WARNING) << "[IPCMessagerImpl::DoSendAsyncMessage] Error: "
                 << (error == EAGAIN ? std::string("queue full at the deadline")
                                     : std::string(strerror(error)));
    return SendResult::kFailed;
  }
  return SendResult::kSent;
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

}  // namespace ipc
}  // namespace vorla_extension
