#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGER_IMPL_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGER_IMPL_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/vorla_extension_system/ipc/ipc_messager.h"

namespace vorla_extension {

class SharedMemory;

namespace ipc {

// The messager over one Unix datagram socket per queue, bound in the abstract
// namespace under the queue's name.
//
// A shared-memory message queue keeps its lock in the shared object, and that
// lock is not robust: a child killed inside a send leaves the browser's queue
// locked for good. A socket queue lives in the kernel, which drops a dead
// sender's half-sent message and removes the name with the last descriptor, so
// nothing of a crashed process is left behind. Only messages from the same
// user are accepted (the kernel's credentials of each datagram), and the
// header's source queue id must belong to the sending process.
//
// Priorities travel in a one-byte envelope before the frame. The receive
// thread reads the socket itself whenever it has nothing to hand out, so a
// message costs one wake-up of one thread. The kernel keeps only a few
// datagrams per socket, so while a receive function holds the receive thread
// for longer than kReaderStepInMs, a reader thread drains the socket into at
// most 1024 waiting messages, as the queue would hold them; the receive thread
// hands the waiting ones out, priority 1 before priority 0. When 1024 wait, the
// kernel's queue fills and senders wait, up to the 1000 ms deadline.
//
// A large payload goes into a block of anonymous memory sealed against
// shrinking and growing, which travels as a read-only descriptor beside its
// name (SCM_RIGHTS): no other process can open it by name, the reader maps it
// without the risk of a SIGBUS, and it is gone with its last descriptor, also
// when its maker is killed. The name stays the block's name on the wire, the
// one its release gives back. A block goes back to a small pool when its
// reader releases it and is used again for a later payload to the same
// reader, so a stream of large messages does not create, size and map a block
// each time. A block is never handed to another peer: the one it was sent to
// still holds its descriptor after the release, and would read that peer's
// payload. A send reads the caller's payload where it lies and writes it
// into the block once (platform::os::CopyForPeer). A frame's block is
// made the same way by its sender's pool and travels as a read-only
// descriptor beside the small message that announces it
// (IPCMessage::handed_block); on receipt a descriptor is kept only for a
// large message or a frame's announcement, and closed unused beside any other.
//
// A process whose messages all become tasks of one worker thread lets that
// worker read the socket itself while its queue is empty (AcceptReceiveHelper,
// then ReceiveWhileIdle on the worker): a message then wakes only the thread
// that handles it, instead of the receive thread and then the worker. One
// thread at a time reads and runs receive functions, so they keep arrival
// order whichever thread runs them. While the worker is away running its
// tasks the socket waits for it; once it has been away for kReaderStepInMs
// the receive thread reads in its place, as it always does without a helper,
// until the worker comes back and asks for the socket again.
class IPCMessagerImpl : public IIPCMessager {
 public:
  static constexpr int kReaderStepInMs = 2;
  // Released blocks kept for reuse, by count and by bytes.
  static constexpr size_t kMaxFreeBlocks = 8;
  static constexpr size_t kMaxFreeBlockBytes = 32u * 1024 * 1024;
  // Block descriptors that waiting messages may hold; past it the socket is
  // left alone as when 1024 messages wait, so that a peer cannot use up this
  // process's descriptors.
  static constexpr size_t kMaxWaitingBlocks = 128;
  // Peer queues open at once. The browser opens one per extension child (the
  // process configuration names a handful) and a child opens the browser's;
  // each costs a descriptor, so a peer that makes this process open queue
  // after queue is refused here (one log line) long before the process's
  // descriptors run out at the desktop's usual 1024.
  static constexpr size_t kMaxRemoteQueues = 256;

  static std::shared_ptr<IPCMessagerImpl> GetInstance();

  IPCMessagerImpl();
  ~IPCMessagerImpl() override;
  IPCMessagerImpl(const IPCMessagerImpl&) = delete;
  IPCMessagerImpl& operator=(const IPCMessagerImpl&) = delete;

  bool Start(Delegate* delegate) override;
  void Stop() override;
  void SetStopFlag() override;
  int32_t AddListener(ReceiveFunction receive) override;
  void RemoveListener(int32_t channel_id) override;
  void OpenRemoteMessageQueue(int64_t queue_id) override;
  void CloseRemoteMessageQueue(int64_t queue_id) override;
  bool SendAsyncMessage(int64_t source_queue_id,
                        int32_t source_channel_id,
                        int64_t destination_queue_id,
                        int32_t destination_channel_id,
                        const IPCMessage& message) override;
  SendResult TrySendAsyncMessage(int64_t source_queue_id,
                                 int32_t source_channel_id,
                                 int64_t destination_queue_id,
                                 int32_t destination_channel_id,
                                 const IPCMessage& message) override;
  int64_t UnreadBytesAt(int64_t destination_queue_id) override;
  int64_t GetMessageQueueId() override;
  std::string GetMessageQueueName() override;
  void RemoveMessageQueue(int64_t queue_id) override;
  bool ReleaseLargeMessage(const std::string& block_name, int64_t releasing_queue_id) override;

  // Before Start: a helper thread will call ReceiveWhileIdle.
  void AcceptReceiveHelper();
  // On the helper, while it has nothing else to do: waits for a message or
  // for |wake_fd| to turn readable, and runs the receive functions of what
  // came on this thread. True once it has run them or |wake_fd| is readable;
  // false, at once, when the messager is stopped (or was not started with a
  // helper accepted), or when the receive thread did not give the socket
  // back within kReaderStepInMs.
  bool ReceiveWhileIdle(int wake_fd);
  // True while the helper holds the socket, waiting in its read: a message
  // sent now is read and its receive function run on the helper.
  bool HelperIsReading();

  // Copies the payload of a block message (the block's name in |payload|,
  // its size in |large_size|, the block itself in |block|). Refuses (false) a
  // block whose name is not one of its sender's (|source_queue_id|), so that
  // one peer cannot make this process read another's; a size of 0 or above
  // kMaxLargeMessageSize; a block smaller than the size. A block handed over
  // must be sealed against shrinking, so mapping it cannot end in a SIGBUS.
  // A message without one names a block to open: that copy is read from the
  // descriptor, so a block that its maker shrinks meanwhile is a failed read.
  static bool ReadLargeMessage(const IPCMessage& message, std::string* payload);

  // A socket bound as this process's queue |queue_id|, taking its senders'
  // credentials; -1 with |error| set when it cannot be had.
  static int BindQueueSocket(int64_t queue_id, bool nonblocking, std::string* error);
  enum class Receipt { kNone, kMessage, kDropped, kFailed };
  // Reads one datagram of the queue socket |fd| without waiting and checks
  // it as the receive thread checks each: kNone when none waits, kDropped
  // (logged) for one that is refused, kFailed when the socket failed.
  static Receipt ReceiveOne(int fd, std::vector<uint8_t>* buffer, IPCMessage* message);

  // The socket address of a queue; tests use it to write crafted frames.
  static std::string SocketNameFor(int64_t queue_id);

  // Names of the blocks this messager still holds for its peers.
  std::vector<std::string> LargeBlockNames();
  // Drops the blocks sent to |destination_queue_id| that it never released
  // (the peer has gone); the number dropped.
  size_t ReleaseLargeMessagesTo(int64_t destination_queue_id) override;
  // Messages read from the socket that wait for the receive thread.
  size_t WaitingMessageCount();
  // Released blocks kept for later payloads.
  size_t FreeBlockCount();

 private:
  struct RemoteQueue;
  struct LargeBlock {
    std::shared_ptr<SharedMemory> memory;
    int64_t destination_queue_id = -1;
  };

  // Sends |message|'s header with the |size| bytes at |payload|; with |wait|,
  // waits for room in the peer's queue up to the deadline.
  SendResult DoSendAsyncMessage(const IPCMessage& message,
                                const char* payload,
                                size_t size,
                                bool wait);
  // The header of a send of |message| with these endpoints and the next
  // sequence number.
  IPCMessage NextHeader(int64_t source_queue_id,
                        int32_t source_channel_id,
                        int64_t destination_queue_id,
                        int32_t destination_channel_id,
                        const IPCMessage& message);
  // Puts a large payload into a block (a pooled one when one fits) and
  // answers it, or none when no block can be had.
  std::shared_ptr<SharedMemory> PutInBlock(const IPCMessage& message,
                                           const char* payload,
                                           size_t size);
  std::shared_ptr<SharedMemory> TakeFreeBlock(uint32_t size, int64_t destination_queue_id);
  void KeepFreeBlock(LargeBlock block);
  // Takes a block out of the table without the check of its reader.
  LargeBlock TakeLargeBlock(const std::string& block_name);
  void MessageThreadProc();
  // The receive thread's loop when a helper was accepted: it reads only while
  // the helper has been away for a step.
  void StandInThreadProc();
  // Runs the receive functions of every waiting message; false when none.
  bool DispatchAllWaiting();
  // Whether a message waits once a socket read of the reader thread that may
  // run has ended.
  bool WaitingAfterReader();
  void SocketReaderProc();
  struct ReceiveBatch;
  struct Waiting {
    std::vector<uint8_t> frame;
    std::shared_ptr<const ReceivedBlock> block;
  };
  // Reads what the socket holds, in arrival order whichever thread reads;
  // with |wait|, first waits for a datagram. False when the socket failed.
  bool DrainSocket(ReceiveBatch* batch, bool wait);
  // Checks one datagram's sender and size and queues its frame.
  void QueueDatagram(const msghdr& header, size_t received, const uint8_t* data);
  // The checks of a datagram: a sender of |own_uid| whose pid is the
  // header's source, a size that fits a frame. Takes the block beside it.
  static bool AcceptDatagram(const msghdr& header,
                             size_t received,
                             const uint8_t* data,
                             uid_t own_uid,
                             std::shared_ptr<const ReceivedBlock>* block);
  // Parses a frame and keeps |block| with it where one belongs.
  static bool ParseReceived(const uint8_t* frame,
                            size_t size,
                            std::shared_ptr<const ReceivedBlock> block,
                            IPCMessage* message);
  // Takes the next waiting message, priority 1 first, and marks the receive
  // thread busy with it.
  bool TakeWaiting(Waiting* waiting);
  // No more may wait: 1024 messages, or kMaxWaitingBlocks blocks. Under
  // waiting_lock_.
  bool WaitingFull() const;
  // Whether the receive thread still runs the receive function of message
  // number |watched|.
  bool StillDispatching(uint64_t watched) const;
  void Dispatch(Waiting* waiting);

  std::atomic<bool> stop_flag_{true};
  std::atomic<bool> thread_running_{false};

  std::mutex lock_a_;  // listeners, remote queues, own id, start/stop
  int64_t own_queue_id_ = -1;
  uid_t own_uid_ = 0;
  int socket_fd_ = -1;
  int wake_fd_ = -1;
  Delegate* delegate_ = nullptr;
  std::map<int32_t, ReceiveFunction> listeners_;
  int32_t listener_counter_ = 0;
  std::map<int64_t, std::shared_ptr<RemoteQueue>> remote_queues_;
  std::thread receive_thread_;
  std::thread reader_thread_;

  std::mutex lock_b_;  // sequence counter
  int64_t sequence_counter_ = 0;

  std::mutex lock_c_;  // large blocks
  std::map<std::string, LargeBlock> large_blocks_;
  std::deque<LargeBlock> free_blocks_;  // oldest first; by the peer they last went to
  size_t free_block_bytes_ = 0;

  // Held across each read of the socket and the queuing of what it gave, so
  // that the two threads that read it keep the arrival order.
  std::mutex drain_lock_;

  std::mutex waiting_lock_;
  std::condition_variable reader_wake_;
  std::deque<Waiting> waiting_[2];
  size_t waiting_blocks_ = 0;
  // The receive thread runs a receive function; set under waiting_lock_.
  std::atomic<bool> dispatching_{false};
  std::atomic<uint64_t> dispatch_count_{0};  // changed under waiting_lock_
  bool reader_parked_ = false;   // under waiting_lock_

  // Which thread may read the socket and run receive functions when a helper
  // was accepted.
  enum class Reader { kNobody, kReceiveThread, kHelper };
  std::mutex role_lock_;
  std::condition_variable role_changed_;
  bool helper_accepted_ = false;  // set before Start; under role_lock_
  bool helper_running_ = false;   // started with a helper accepted
  Reader reader_ = Reader::kNobody;
  std::thread::id helper_id_;
  bool helper_wants_socket_ = false;
  bool stand_in_parked_ = false;  // the receive thread waits without a bound
  std::chrono::steady_clock::time_point helper_left_at_;
  // Copies for the helper, which must not take lock_a_ on each pass.
  int helper_socket_fd_ = -1;
  int helper_stop_fd_ = -1;
  int handback_fd_ = -1;  // eventfd: the helper asks the receive thread for the socket
  std::unique_ptr<ReceiveBatch> helper_batch_storage_;
};

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGER_IMPL_H_
