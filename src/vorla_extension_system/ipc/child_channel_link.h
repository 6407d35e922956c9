#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_CHILD_CHANNEL_LINK_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_CHILD_CHANNEL_LINK_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "src/vorla_extension_system/ipc/child_hang.h"
#include "src/vorla_extension_system/ipc/ipc_message.h"

namespace vorla_extension {
namespace ipc {

class IIPCMessager;

// The browser's traffic with one extension child, on a thread of its own, so
// that no thread others wait on (the window thread, the receive thread, the
// IO thread) ever waits on a child.
//
// Sends: a message waits in a bounded queue that this thread writes to the
// child's queue as room comes. Until the child's queue is known they wait in
// order and go out first once it is. A full queue refuses the message at
// once; the sender answers its page.
//
// Receives: the child writes to a socket queue of its own in this process,
// read only by this thread and only while the gate says so. A child whose
// messages wait unhandled beyond its share is not read; its sends then wait
// in the child, in order, and nothing of it is dropped here.
//
// Hung: bytes sent to the child that it has not read for |hung_after_ms|
// (no read at all meanwhile) are reported once per connection: a stopped
// child, or one whose plug-in holds it while its own queue is full. A child
// reads on a thread of its own and hands each request to its worker, so a
// worker held inside a plug-in call leaves nothing unread: while connected,
// the link also sends the child a process ping (2012) every kProbePeriodMs,
// which the child answers from that worker as soon as it ends a task (or at
// once when idle): a ping unanswered for |worker_hung_after_ms| means no task
// ended meanwhile, and is reported the same way. Calls queued ahead of the
// ping do not add up, so the bound is on the longest single call.
//
// The link holds one peer queue open at a time: a Connect to another child
// queue closes the one before.
class ChildChannelLink {
 public:
  // Bytes of messages that may wait for one child. Requests are small (a
  // page's call is its parameters); a healthy child reads within
  // milliseconds, so only a child that has stopped reading fills it, and
  // what a page has sent it meanwhile stays a few megabytes per child.
  static constexpr size_t kMaxQueuedBytes = 4u * 1024 * 1024;
  // How long a child may leave what was sent to it unread before it is taken
  // for hung: well above any pause of a running child's reader (it reads
  // whenever a datagram comes) and above the 2000 ms of the process watch, and
  // short enough that a page's calls go to a new child within seconds.
  static constexpr int kHungAfterMs = 5000;
  // How long the child's worker may leave a request untaken before the child
  // is taken for hung. The longest call any plug-in makes synchronously on
  // that worker is the tool plug-in's JumpPage, which waits up to 30 s for
  // the system's URL opener; loads and unloads of plug-ins stay within
  // seconds. 45 s leaves that call room and recovers a child held for good
  // within a minute.
  static constexpr int kWorkerHungAfterMs = 45000;
  // How often the child's worker is asked to answer, while it answers.
  static constexpr int kProbePeriodMs = 2000;
  // How often the thread looks again at a child that has no room or has not
  // read what it was sent.
  static constexpr int kStepMs = 10;

  using ReceiveFunction = std::function<void(const IPCMessage&)>;
  // The child of |child_queue_id| is hung, for |hang|.
  using HungFunction = std::function<void(int64_t child_queue_id, ChildHang hang)>;
  // Whether the child's socket may be read now.
  using ReadGate = std::function<bool()>;

  // |own_queue_id| names the socket queue the child writes to.
  // |hung_after_ms| and |worker_hung_after_ms| of 0 keep kHungAfterMs and
  // kWorkerHungAfterMs.
  ChildChannelLink(std::shared_ptr<IIPCMessager> messager,
                   int64_t own_queue_id,
                   int hung_after_ms,
                   int worker_hung_after_ms = 0);
  ~ChildChannelLink();
  ChildChannelLink(const ChildChannelLink&) = delete;
  ChildChannelLink& operator=(const ChildChannelLink&) = delete;

  // Binds the child's socket queue and starts the thread; false when the
  // socket cannot be had (nothing is read then, sends still go out).
  bool Start(ReceiveFunction receive, HungFunction hung, ReadGate gate);
  // Ends the thread; what still waits is dropped and nothing more is read.
  // Not on the link's thread.
  void Stop();

  // Queues |message| for the child; false, with one log line, when it would
  // take what waits past kMaxQueuedBytes (a message alone is always taken,
  // up to kMaxLargeMessageSize) or the link is stopped.
  bool Send(const IPCMessage& message);
  // One attempt now, never waiting: for the quit of a host that goes away.
  bool SendNow(const IPCMessage& message);
  // The child's endpoints; what waits goes out first, in order.
  void Connect(int32_t own_channel_id, int64_t child_queue_id, int32_t child_channel_id);
  // Forgets the child: new messages wait for the next Connect and what still
  // waited is dropped. Answers how many were dropped.
  size_t Disconnect();
  // The gate may have opened.
  void WakeReader();
  // The child answered the process ping |ping_id|. Any thread.
  void OnProbeAnswered(int32_t ping_id);

  int64_t own_queue_id() const { return own_queue_id_; }
  int64_t child_queue_id();
  size_t queued_bytes();
  // How often the gate kept the child's socket unread.
  size_t times_held_back() const { return times_held_back_.load(); }

 private:
  struct Entry {
    IPCMessage message;
    size_t cost = 0;
  };
  static size_t CostOf(const IPCMessage& message);
  void Run();
  // Sends what can go now; true when the child's queue had no room.
  bool SendWaiting();
  // Watches what the child has not read; reports it hung once per connection.
  void WatchUnread(bool full, bool* waiting_on_child);
  // Pings the child's worker and watches for its answer; the milliseconds
  // until it must look again (-1: nothing to watch).
  int WatchWorker();
  // Logs under |where|, the watch that found it.
  void ReportHung(int64_t child_queue,
                  ChildHang hang,
                  const char* where,
                  const std::string& why);
  void ReadChild();
  bool GateOpen();
  void Wake();

  const std::shared_ptr<IIPCMessager> messager_;
  const int64_t own_queue_id_;
  const int hung_after_ms_;
  const int worker_hung_after_ms_;
  ReceiveFunction receive_;
  HungFunction hung_;
  ReadGate gate_;
  int socket_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> times_held_back_{0};

  std::mutex lock_;
  std::deque<Entry> queue_;
  size_t queued_bytes_ = 0;
  int32_t own_channel_id_ = -1;
  int64_t child_queue_id_ = -1;
  int32_t child_channel_id_ = -1;
  // Changes with every Disconnect: a send that was under way across one is
  // not put back.
  uint64_t generation_ = 0;
  // Changes with every Connect: a hung child is reported once per connection.
  uint64_t connection_ = 0;

  // Thread only: since when what the child was sent lies unread.
  bool stalled_ = false;
  int64_t last_unread_ = 0;
  std::chrono::steady_clock::time_point stalled_since_;
  uint64_t watched_connection_ = 0;
  bool reported_ = false;
  // Thread only: the process ping in flight, if any.
  bool probe_waiting_ = false;
  int32_t probe_id_ = 0;
  std::chrono::steady_clock::time_point probe_sent_at_;
  std::chrono::steady_clock::time_point probe_answered_at_;
  // The last ping the child answered; any thread writes it.
  std::atomic<int32_t> probe_answered_id_{0};
};

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_CHILD_CHANNEL_LINK_H_
