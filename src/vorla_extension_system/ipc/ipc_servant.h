#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_SERVANT_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_SERVANT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "src/vorla_extension_system/ipc/ipc_message.h"

namespace vorla_extension {
namespace ipc {

class IIPCMessager;

// One pair of endpoints (own queue and channel, peer queue and channel). Until
// the peer's queue is known, messages wait in order and go out on Connect.
// Every send and every change of the endpoints happens under one lock, so a
// reconnect never tears the ids another thread is sending with and waiting
// messages are never overtaken.
class IPCServant {
 public:
  IPCServant(std::shared_ptr<IIPCMessager> messager,
             int64_t source_queue_id,
             int32_t source_channel_id,
             int64_t destination_queue_id,
             int32_t destination_channel_id);

  void Connect(int32_t source_channel_id);
  // Replaces all four endpoints and connects; used when a peer says SYN.
  void Reconnect(int64_t source_queue_id,
                 int32_t source_channel_id,
                 int64_t destination_queue_id,
                 int32_t destination_channel_id);
  // Forgets the peer: its ids become -1, so that new messages wait for the
  // next Reconnect, and the messages that still waited for the old peer are
  // dropped (their senders send again what still matters). Answers how many
  // were dropped.
  size_t Disconnect();
  // False when the message could not be handed to the peer's queue; a message
  // kept for later counts as handed over.
  bool Send(const IPCMessage& message);
  void FlushPendingMessages();

  int64_t destination_queue_id();

 private:
  void FlushLocked();

  std::shared_ptr<IIPCMessager> messager_;
  std::mutex lock_;
  int64_t source_queue_id_;
  int32_t source_channel_id_;
  int64_t destination_queue_id_;
  int32_t destination_channel_id_;
  std::vector<IPCMessage> pending_;
};

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_SERVANT_H_
