#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGER_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "src/vorla_extension_system/ipc/ipc_message.h"

namespace vorla_extension {
namespace ipc {

// The one receiving queue of a process, the peer queues it writes to, and the
// receive thread that hands each message to the function registered for its
// destination channel.
class IIPCMessager {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Called under the messager's lock; must not call back into it.
    virtual void OnMessagerStarted(bool started) = 0;
    virtual void OnRemoteQueueOpening() = 0;
  };

  using ReceiveFunction = std::function<bool(const IPCMessage&)>;

  // How a send that must not wait for room in the peer's queue ended.
  enum class SendResult { kSent, kQueueFull, kFailed };

  virtual ~IIPCMessager() = default;

  virtual bool Start(Delegate* delegate) = 0;
  virtual void Stop() = 0;
  virtual void SetStopFlag() = 0;
  virtual int32_t AddListener(ReceiveFunction receive) = 0;
  virtual void RemoveListener(int32_t channel_id) = 0;
  virtual void OpenRemoteMessageQueue(int64_t queue_id) = 0;
  virtual void CloseRemoteMessageQueue(int64_t queue_id) = 0;
  virtual bool SendAsyncMessage(int64_t source_queue_id,
                                int32_t source_channel_id,
                                int64_t destination_queue_id,
                                int32_t destination_channel_id,
                                const IPCMessage& message) = 0;
  // As SendAsyncMessage, but never waits: a peer queue without room answers
  // kQueueFull at once and the message is not sent. For a thread that must
  // stay free whatever its peer does.
  virtual SendResult TrySendAsyncMessage(int64_t source_queue_id,
                                         int32_t source_channel_id,
                                         int64_t destination_queue_id,
                                         int32_t destination_channel_id,
                                         const IPCMessage& message) = 0;
  // Bytes this process sent to the open queue |destination_queue_id| that
  // its owner has not read yet; -1 when the queue is not open here.
  virtual int64_t UnreadBytesAt(int64_t destination_queue_id) = 0;
  virtual int64_t GetMessageQueueId() = 0;
  virtual std::string GetMessageQueueName() = 0;
  virtual void RemoveMessageQueue(int64_t queue_id) = 0;
  // Gives back a block this process sent, when |releasing_queue_id| is the
  // queue it was sent to. A release from any other queue is refused (false)
  // and logged: a peer must not free, and so hand on, a block another peer
  // may still be reading.
  virtual bool ReleaseLargeMessage(const std::string& block_name, int64_t releasing_queue_id) = 0;
  // Drops every block sent to |destination_queue_id| and not yet released;
  // for a peer that has gone and will never release them.
  virtual size_t ReleaseLargeMessagesTo(int64_t destination_queue_id) = 0;
};

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGER_H_
