#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_VORLA_IPC_CHANNEL_HOST_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_VORLA_IPC_CHANNEL_HOST_H_

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/vorla_extension_system/ipc/child_hang.h"
#include "src/vorla_extension_system/ipc/ipc_message.h"

namespace vorla_extension {

class VorlaExtensionChildProcessWatchHost;

namespace ipc {

class IIPCMessager;

// The browser's end of the channel to one extension child. The child says SYN,
// this end answers SYN_ACK and the child confirms with FIN. Requests sent
// before the child connected wait in the servant and go out in order on
// connect. Messages for the process host go on to the UI task thread.
//
// Only the SYN of the process this host launched connects (the kernel's
// credentials of the datagram name its process), so another child of the
// same user cannot take the channel over, and a dead child's late SYN cannot
// reconnect it after a cut. A child speaks from the one queue its first SYN
// named: every later SYN is dropped until the channel is cut, so a child
// cannot make this process open a socket per queue id it binds. A heartbeat exception (2014) is never taken from
// the wire: the child's gone-ness is this process's own watch report, handed
// with the pid it watched to the watch report handler.
//
// The child writes to a socket queue of this host's own, which the channel's
// own thread (ChildChannelLink) reads and through which every send to the
// child goes: the window thread never waits on the child, and a child whose
// messages wait for the window thread beyond kMaxBytesWaitingForUi is not
// read until the window thread has caught up.
//
// Every message the child can send is handled by its own handler
// (vorla_ipc_channel_host_receive.cc, which tables what each may cost);
// whatever is posted to the UI thread is counted against the child's share
// first. Everything the channel's thread and the posted tasks touch lives in a
// shared state, so a message that is being handled while the host is
// destroyed never reaches a freed object, and a destroyed host is never
// called again.
class VorlaIpcChannelHost : public platform::cef::RefCounted {
 public:
  // Messages holding a block's descriptor (frames) that may wait for the UI
  // task thread; past it a message goes on without its block.
  static constexpr size_t kMaxBlocksWaitingForUi = 64;
  // Bytes of one child's answers and events that may wait for the UI task
  // thread. The window thread takes a message in microseconds, so a child
  // that reaches this sends faster than any page can use; its share then
  // holds a few hundred full messages, and ten children stay within tens of
  // megabytes whatever they send.
  static constexpr size_t kMaxBytesWaitingForUi = 4u * 1024 * 1024;
  // The low half of a channel's queue id is this plus its channel id: thread
  // ids, the low half of every messager's queue id, stay below 2^22.
  static constexpr int64_t kChannelQueueBase = 0x40000000;

  // Runs on the UI task thread with each class-1001 message of the child.
  using MessageHandler = std::function<void(const IPCMessage&)>;
  // Runs on the UI task thread when the watcher of |watch_id| found the
  // process |child_process| gone.
  using WatchReportHandler =
      std::function<void(const std::string& watch_id, pid_t child_process)>;
  // Runs on the receive thread with every accepted message of the child,
  // before the watch host sees it; true when the message was consumed. Lets
  // an observer see the pongs and FINs that the watch host consumes.
  using WatchFilter = std::function<bool(const IPCMessage&)>;
  // Runs on the UI task thread when the child of |child_queue_id| left what
  // it was sent unread for too long, or its worker did not take a request
  // for too long.
  using HungHandler = std::function<void(int64_t child_queue_id, ChildHang hang)>;

  // Creates the watch host of this channel, whose reports come back through
  // OnWatchStateChanged.
  // |hung_after_ms| and |worker_hung_after_ms| of 0 keep the link's own times
  // (ChildChannelLink).
  VorlaIpcChannelHost(std::shared_ptr<IIPCMessager> messager,
                      const std::string& process_name,
                      MessageHandler handler,
                      int hung_after_ms = 0,
                      int worker_hung_after_ms = 0);

  void SetWatchFilter(WatchFilter filter);
  // Null stops the reports; the handler is looked up when a report runs.
  void SetWatchReportHandler(WatchReportHandler handler);
  void SetHungHandler(HungHandler handler);

  // From now on only the SYN of |child_process| connects (0: none). A SYN
  // that came from it before it was named here connects now. Any thread.
  void AcceptChildProcess(pid_t child_process);

  // The watchers of this channel's child. The watch host sees every message
  // of the child first (pongs and the FIN end there) and lives at least as
  // long as this host.
  std::shared_ptr<VorlaExtensionChildProcessWatchHost> watch_host() const;
  // Watches |child_process| under |watch_id|; with |start_polling| from now
  // on, else from the child's FIN. Nothing when the id is watched already.
  void RegisterWatcher(const std::string& watch_id, pid_t child_process, bool start_polling);
  bool UnRegisterWatcher(const std::string& watch_id);

  // Cuts the channel to a child that has gone: its queue is dropped from the
  // messager, messages from it are no longer accepted, no SYN connects until
  // the next child is accepted, new messages wait for that SYN, and the
  // messages that still waited for the old child are dropped, as are the
  // blocks sent to it that it never released. UI thread, before the next
  // child is launched.
  void CutChannel();

  // Queued for the channel's thread, kept in order until the child has
  // connected; false at once when the child's queue is full.
  bool Send(const IPCMessage& message);
  // Watch state 2 (the child is gone) goes to the watch report handler.
  void OnWatchStateChanged(const std::string& watch_id, int watch_state, pid_t child_process);

  int64_t own_queue_id() const;
  int32_t own_channel_id() const;
  // -1 until the child's SYN has been handled.
  int64_t child_queue_id() const;
  const std::string& process_name() const;
  // The most bytes of the child's messages that waited for the UI task
  // thread at once.
  size_t MostBytesWaitingForUi() const;
  size_t BytesWaitingForUi() const;
  // How often the child's socket was left unread because its messages
  // waited for the UI task thread beyond the bound.
  size_t TimesReadingHeldBack() const;

  // What the receive thread and posted tasks share with the host.
  struct State;

 protected:
  // Removes the receive function and tells a connected child to quit.
  ~VorlaIpcChannelHost() override;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_VORLA_IPC_CHANNEL_HOST_H_
