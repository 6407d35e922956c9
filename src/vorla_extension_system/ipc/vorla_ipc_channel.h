#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_VORLA_IPC_CHANNEL_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_VORLA_IPC_CHANNEL_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/vorla_extension_system/ipc/ipc_message.h"

namespace vorla_extension {

namespace thread {
class ThreadManager;
}

namespace ipc {

class IIPCMessager;

// The child's end of the channel to the browser. It says SYN at once, answers
// the browser's SYN_ACK with FIN, hands every message to worker 0 of the
// thread manager and, from the first request on, watches the browser process.
// Only messages from the browser's queue are accepted.
class VorlaIpcChannel : public platform::cef::RefCounted {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Worker 0: every message but the quit, in receive order.
    virtual void OnChannelMessage(const IPCMessage& message) = 0;
    // Worker 0, once, when the browser said quit or is gone: unload everything.
    // The messager's stop flag and the thread manager's stop follow.
    virtual void OnChannelClosing() = 0;
  };

  static constexpr int64_t kBrowserCheckPeriodMs = 3000;

  // Registers the receive function, connects to the browser's queue and sends
  // SYN. |delegate| and |threads| must outlive the channel.
  VorlaIpcChannel(std::shared_ptr<IIPCMessager> messager,
                  thread::ThreadManager* threads,
                  Delegate* delegate,
                  int64_t browser_queue_id,
                  int32_t browser_channel_id,
                  const std::string& process_type,
                  int64_t browser_check_period_ms = kBrowserCheckPeriodMs);

  bool Send(const IPCMessage& message);
  void SendReleaseLargeMessage(const std::string& block_name);

  int64_t own_queue_id() const;
  int32_t own_channel_id() const;
  // False when the SYN could not be handed to the browser's queue (it could
  // not be opened, or stayed full): the browser will never answer.
  bool syn_sent() const;

  // What the receive thread and posted tasks share with the channel.
  struct State;

 protected:
  // Removes the receive function and ends the browser watch.
  ~VorlaIpcChannel() override;

 private:
  std::shared_ptr<State> state_;
  bool syn_sent_ = false;
};

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_VORLA_IPC_CHANNEL_H_
