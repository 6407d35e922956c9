#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_BENCHMARKS_ECHO_PEER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_BENCHMARKS_ECHO_PEER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "testing/support/child_process_runner.h"

namespace vorla_extension {
namespace ipc {

// A messager of this process with an echoing child (ipc_test_peer), and
// beside it the messager's floor between the same two processes: a bare
// datagram socket on each side, each read by a thread of its own that waits
// in the kernel, as the messager's receive threads do.
//
// A volley of round trips runs between the two waiting threads, through the
// messager or through the bare sockets alike: each answer's receiving thread
// sends the next message, and only the end of the volley wakes the calling
// thread. So the floor has the messager's layout of processes and threads and
// its wake-ups, and a caller that alternates the two volleys samples both in
// the same state of the machine.
class EchoPeer {
 public:
  EchoPeer();
  ~EchoPeer();
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  bool ready() const { return peer_queue_ != -1 && floor_fd_ >= 0; }
  pid_t child_pid() const { return child_.pid(); }

  // |count| round trips of |payload| through the messagers, one after
  // another; the time of each is appended to |micros|. A large payload is
  // read out of its block and the block released, on both sides, as a
  // product receiver does. False when one was lost or took too long.
  bool Volley(const std::string& payload, int count, std::vector<double>* micros);

  // |count| round trips of bare datagrams of |size| bytes (at most
  // kMaxQueueMessageSize + 1) through the floor's sockets.
  bool FloorVolley(size_t size, int count, std::vector<double>* micros);

  // The bytes a message with an inline payload of |payload_size| bytes takes
  // on the wire: the priority envelope, the header and the payload.
  static size_t WireSize(size_t payload_size) { return 1 + kIpcHeaderSize + payload_size; }

 private:
  using Clock = std::chrono::steady_clock;

  bool Send(const IPCMessage& message);
  void OnAnswer(const IPCMessage& message);
  // Starts a volley of |count|; the first message is sent by the caller.
  void BeginVolley(int count, std::vector<double>* micros);
  bool WaitForVolley();
  // One answer of a volley arrived: its time is recorded; true when the
  // next message of the volley is to be sent.
  bool Arrived(bool* ended);
  // Ends the volley as failed; true, for the caller's "ended".
  bool Fail();
  void FloorThreadProc();

  IPCMessagerImpl messager_;
  int32_t channel_ = -1;
  zarn_testing::ScopedChildProcess child_;
  int floor_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread floor_thread_;
  std::vector<char> floor_datagram_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t peer_queue_ = -1;
  std::shared_ptr<const IPCMessage> message_;
  size_t floor_size_ = 0;
  std::vector<double>* micros_ = nullptr;
  int left_ = 0;
  bool failed_ = false;
  Clock::time_point sent_at_;
};

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_BENCHMARKS_ECHO_PEER_H_
