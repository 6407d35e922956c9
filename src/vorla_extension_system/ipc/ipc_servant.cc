/*
 * Sends messages to one peer queue through the messager, and keeps them in pending_ while that
 * queue's id is -1. Reconnect sets the ids, opens the queue and flushes what waited; Disconnect
 * returns to the waiting state. lock_ stays held during the messager's calls, so a send that
 * blocks also holds up the other methods.
 */
#include "src/vorla_extension_system/ipc/ipc_servant.h"

#include "src/vorla_extension_system/ipc/ipc_messager.h"

namespace vorla_extension {
namespace ipc {

IPCServant::IPCServant(std::shared_ptr<IIPCMessager> messager,
                       int64_t source_queue_id,
                       int32_t source_channel_id,
                       int64_t destination_queue_id,
                       int32_t destination_channel_id)
    : messager_(std::move(messager)),
      source_queue_id_(source_queue_id),
      source_channel_id_(source_channel_id),
      destination_queue_id_(destination_queue_id),
      destination_channel_id_(destination_channel_id) {}

void IPCServant::Connect(int32_t source_channel_id) {
  std::lock_guard<std::mutex> guard(lock_);
  source_channel_id_ = source_channel_id;
  messager_->OpenRemoteMessageQueue(destination_queue_id_);
  FlushLocked();
}

void IPCServant::Reconnect(int64_t source_queue_id,
                           int32_t source_channel_id,
                           int64_t destination_queue_id,
                           int32_t destination_channel_id) {
  // With 7 stored and 9 given, 7 is closed and 9 opened; with 7 given again, or -1 stored after
  // Disconnect, nothing is closed. The close comes first because it needs the old id.
  std::lock_guard<std::mutex> guard(lock_);
  // One peer queue at a time: the one before is closed, not left open.
  if (destination_queue_id_ != -1 && destination_queue_id_ != destination_queue_id)
    messager_->CloseRemoteMessageQueue(destination_queue_id_);
  source_queue_id_ = source_queue_id;
  source_channel_id_ = source_channel_id;
  destination_queue_id_ = destination_queue_id;
  destination_channel_id_ = destination_channel_id;
  messager_->OpenRemoteMessageQueue(destination_queue_id_);
  FlushLocked();
}

size_t IPCServant::Disconnect() {
  std::lock_guard<std::mutex> guard(lock_);
  destination_queue_id_ = -1;
  destination_channel_id_ = -1;
  // Counted before the clear, which would leave nothing to count.
  const size_t dropped = pending_.size();
  pending_.clear();
  return dropped;
}

bool IPCServant::Send(const IPCMessage& message) {
  std::lock_guard<std::mutex> guard(lock_);
  if (destination_queue_id_ == -1) {
    // A copy is kept, so the caller's message need not outlive this call.
    pending_.push_back(message);
    return true;
  }
  return messager_->SendAsyncMessage(source_queue_id_, source_channel_id_, destination_queue_id_,
                                     destination_channel_id_, message);
}

void IPCServant::FlushPendingMessages() {
  std::lock_guard<std::mutex> guard(lock_);
  FlushLocked();
}

// The caller must hold lock_: std::mutex is not recursive, so locking it again here would be
// undefined. Holding it also keeps a new Send behind the waiting messages.
void IPCServant::FlushLocked() {
  for (const IPCMessage& message : pending_) {
    messager_->SendAsyncMessage(source_queue_id_, source_channel_id_, destination_queue_id_,
                                destination_channel_id_, message);
  }
  pending_.clear();
}

int64_t IPCServant::destination_queue_id() {
  std::lock_guard<std::mutex> guard(lock_);
  return destination_queue_id_;
}

}  // namespace ipc
}  // namespace vorla_extension
