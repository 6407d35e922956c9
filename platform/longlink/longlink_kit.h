#ifndef PLATFORM_LONGLINK_LONGLINK_KIT_H_
#define PLATFORM_LONGLINK_LONGLINK_KIT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "longlink/short_link.h"
#include "longlink/stn.h"

namespace base_chat {

// One long link to one server address: connection with time-out and
// heartbeat check, tasks matched by sequence, heartbeat, reconnect.
//
// Every callback runs on the kit's one I/O thread, in arrival order, but one:
// a task started while the link is connected and idle (nothing queued, no
// write in flight) is written by the caller of StartTask itself, so Req2Buf
// and the packer run on that thread, under the kit's direct-write lock (a
// Req2Buf must not start a task). The task is entered in a hand-over table
// before its frame is written, so its answer, read on the I/O thread, always
// finds it; the reader takes only the table's own short lock, never waiting
// for a caller's body request or write. A write that would block, or fails,
// is handed to the I/O thread. Other public operations may be called from
// any thread; they post to the I/O thread.
class LongLinkKit {
 public:
  LongLinkKit();
  ~LongLinkKit();
  LongLinkKit(const LongLinkKit&) = delete;
  LongLinkKit& operator=(const LongLinkKit&) = delete;

  void SetCallback(stn::Callback* callback) { callback_ = callback; }
  void SetPackerHooks(stn::PackerHooks hooks);
  void SetSettings(const stn::KitSettings& settings);
  void SetNetworkProbe(std::function<bool()> probe);
  bool HasNetwork();

  void Create();
  // Ends every task and closes the link; returns once done. Not on the I/O thread.
  void Destroy();
  void Foreground(bool foreground);
  bool StartTask(const stn::Task& task);
  void SetLongLinkAddress(const std::string& host, const std::vector<uint16_t>& ports,
                          const std::string& debug_ip);
  void MakeSureConnected();

  // True on the kit's I/O thread.
  bool OnIoThread() const { return std::this_thread::get_id() == io_thread_id_; }
  // Runs `work` on the I/O thread.
  void Post(std::function<void()> work);

 private:
  enum class LinkState { kIdle, kConnecting, kChecking, kConnected };

  using Clock = std::chrono::steady_clock;

  struct TaskEntry {
    stn::Task task;
    // Handed to the socket: the task waits for its answer, or for its write when send-only.
    bool sent = false;
    // When the task's total time-out ends it; max without one.
    Clock::time_point deadline = Clock::time_point::max();
    // A task of the short-link channel: its link, destroyed when it ends.
    std::unique_ptr<stn::ShortLinkInterface> short_link;
  };

  // All below run on the I/O thread.
  void DoCreate();
  // `on_done` runs once the link is closed and every task ended; a connected link first writes
  // its queued send-only frames, within the flush bound. Without `on_done` it closes at once.
  void DoDestroy(std::function<void()> on_done);
  void FinishDestroy();
  void DoStartTask(const stn::Task& task);
  // Writes the task's frame on the caller's thread when the link allows it; false when the task
  // must go through the I/O thread.
  bool TryWriteDirect(const stn::Task& task);
  // I/O thread: takes the tasks that callers wrote into tasks_ and, when the link goes on, the
  // rest of a frame whose direct write would have blocked (written before anything else) or
  // the error it met. Arms the deadline timer for the tasks taken and, with
  // `publish_deadlines` or when it took any, tells callers when the timer fires next.
  void AdoptDirect(bool link_usable, bool publish_deadlines = false);
  // I/O thread: no caller writes from now until OpenDirectIfIdle; waits for a caller's write
  // still running. What that write left unwritten is taken by the next AdoptDirect, which every
  // write of the I/O thread comes after.
  void CloseDirect();
  void OpenDirectIfIdle();
  // I/O thread: enters the task's deadline, if it has a time-out, and moves the deadline timer
  // earlier when it must.
  void ArmDeadline(TaskEntry& entry, uint64_t id);
  void ArmDeadlineTimer(Clock::time_point when);
  void OnDeadlineTimer();
  void DoSetAddress(const std::string& host, const std::vector<uint16_t>& ports,
                    const std::string& debug_ip);
  void Connect();
  void OnConnected(uint64_t link);
  // Opens the tunnel through the proxy the application named, then
  // OnConnected; any refusal is a failed connect. The connect time-out covers
  // it.
  void StartProxyHandshake(uint64_t link, const comm::ProxyInfo& proxy);
  void HttpConnectHandshake(uint64_t link, const comm::ProxyInfo& proxy);
  void HttpConnectHead(uint64_t link, std::shared_ptr<std::string> head, const std::string& byte);
  void Socks5Handshake(uint64_t link, const comm::ProxyInfo& proxy);
  void Socks5Connect(uint64_t link);
  void Socks5ReadReply(uint64_t link);
  // Writes `bytes`, then reads exactly `count` bytes into `reply` and runs
  // `next` with them (on the I/O thread, for the current link only).
  void ProxyExchange(uint64_t link,
                     std::string bytes,
                     size_t count,
                     std::function<void(const std::string& reply)> next);
  void ProxyRead(uint64_t link, size_t count, std::function<void(const std::string& reply)> next);
  void ConnectFailed(uint64_t link, int err_code, const std::string& why);
  void LinkLost(uint64_t link, stn::ErrCmdType type, int code, const std::string& reason);
  void CloseSocket();
  void ScheduleReconnect();
  void CancelReconnect();
  void StartRead(uint64_t link);
  void ProcessReceived(uint64_t link);
  void HandleFrame(uint32_t cmdid, uint32_t seq, const AutoBuffer& body, const AutoBuffer& ext);
  void TrySend();
  void WriteFrame(uint64_t link,
                  std::shared_ptr<AutoBuffer> frame,
                  uint64_t entry_id,
                  size_t offset = 0);
  void SendHeartbeat();
  void WaitForHeartbeatAnswer(uint64_t link);
  void ArmHeartbeat();
  void OnHeartbeatAnswer();
  void EndTask(uint64_t entry_id, int err_type, int err_code);
  void EndSentTasks(int err_type, int err_code);
  void ReportStatus(int longlink_status);
  stn::Callback* callback() const { return callback_.load(); }
  stn::PackerHooks Hooks();

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread io_thread_;
  std::thread::id io_thread_id_;

  std::atomic<stn::Callback*> callback_{nullptr};
  std::mutex config_lock_;  // leaf: guards hooks, settings and the probe
  stn::PackerHooks hooks_;
  stn::KitSettings settings_;
  std::function<bool()> network_probe_;

  // I/O-thread state.
  bool created_ = false;
  std::string host_;
  std::vector<uint16_t> ports_;
  std::string debug_ip_;
  LinkState state_ = LinkState::kIdle;
  uint64_t link_id_ = 0;
  stn::PackerHooks link_hooks_;
  std::unique_ptr<stn::longlink_tracker> tracker_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer connect_timer_;
  boost::asio::steady_timer reconnect_timer_;
  // Set while a reconnect is armed; the generation tells a cancelled wait
  // from the one armed after it.
  bool reconnect_pending_ = false;
  uint64_t reconnect_generation_ = 0;
  boost::asio::steady_timer heartbeat_timer_;
  boost::asio::steady_timer heartbeat_answer_timer_;
  boost::asio::steady_timer flush_timer_;
  bool heartbeat_waiting_ = false;
  // Bytes came in since the wait for the heartbeat answer began.
  bool heard_while_waiting_ = false;
  // The heartbeat fell due while a write was in flight; it goes out right after that write.
  bool heartbeat_due_ = false;
  bool flushing_ = false;
  std::vector<std::function<void()>> destroy_waiters_;
  std::string peer_ip_;
  uint16_t peer_port_ = 0;
  AutoBuffer recv_buffer_{64 * 1024};
  std::vector<uint8_t> read_chunk_;
  bool writing_ = false;
  std::map<uint64_t, TaskEntry> tasks_;
  // The deadlines of the tasks in tasks_ that have one, earliest first, and one timer for them
  // all, armed for the earliest or later (an ended task leaves its deadline's wake-up behind):
  // a task costs no timer of its own, and a caller writing directly none at all.
  std::set<std::pair<Clock::time_point, uint64_t>> deadlines_;
  boost::asio::steady_timer deadline_timer_;
  Clock::time_point deadline_timer_at_ = Clock::time_point::max();
  std::deque<uint64_t> send_queue_;
  std::atomic<uint64_t> next_entry_id_{1};

  // Shared with callers writing directly, under direct_lock_. While direct_open_ is true the
  // I/O thread neither writes nor closes the socket, nor touches link_hooks_ or tracker_.
  struct DirectTask {
    uint64_t id;
    TaskEntry entry;
    int fail_code;  // Req2Buf or the packer refused the task: it ends with this code
  };
  // Held by a caller from its check of direct_open_ until its write returned, and by the I/O
  // thread to close the direct path: callers' frames never interleave with each other or with
  // the I/O thread's. Taken before direct_lock_, never after it.
  std::mutex direct_write_lock_;
  // The hand-over table; held only for short steps, never across a callback or a write.
  std::mutex direct_lock_;
  bool direct_open_ = false;
  int posted_starts_ = 0;  // StartTask posts not yet run; a direct write waits behind them
  int direct_fd_ = -1;
  uint64_t direct_link_ = 0;
  std::vector<DirectTask> direct_tasks_;
  // Bytes callers wrote, reported to TrafficData by the I/O thread.
  std::atomic<int64_t> direct_written_{0};
  // A deadline timer wake-up is due at or before this: the timer is armed for it, or a caller
  // posted the adoption that arms it. A caller whose task's deadline is earlier posts.
  Clock::time_point direct_deadline_covered_ = Clock::time_point::max();
  std::shared_ptr<AutoBuffer> direct_rest_;
  size_t direct_rest_offset_ = 0;
  uint64_t direct_rest_entry_ = 0;
  int direct_error_ = 0;
  std::atomic<bool> direct_pending_{false};
};

// The process-wide kit behind the free functions of stn.h.
LongLinkKit& DefaultKit();

}  // namespace base_chat

#endif  // PLATFORM_LONGLINK_LONGLINK_KIT_H_
