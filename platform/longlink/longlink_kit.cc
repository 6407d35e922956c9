#include "longlink/longlink_kit.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <future>
#include <sstream>
#include <utility>

#include "longlink/frame_limits.h"
#include "longlink/kit_log.h"
#include "longlink/proxy_handshake.h"

namespace base_chat {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::atomic<stn::ShortLinkFactory> g_shortLinkFactory{nullptr};

constexpr size_t kReadChunk = 64 * 1024;

bool ProbeInterfaces() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return false;
  bool found = false;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK))
      continue;
    int family = it->ifa_addr->sa_family;
    if (family == AF_INET || family == AF_INET6) {
      found = true;
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

std::string stn::Task::ToString() const {
  std::ostringstream os;
  os << "taskid:" << taskid << ", cmdid:" << cmdid << ", channel_select:" << channel_select
     << ", cgi:" << cgi << ", send_only:" << send_only << ", need_authed:" << need_authed
     << ", retrycount:" << retry_count << ", network_status_sensitive:" << network_status_sensitive
     << ", total_timetout:" << total_timeout;
  return os.str();
}

std::string comm::ProxyInfo::ToString() const {
  std::ostringstream os;
  os << "type:" << type << ", host:" << host << ", ip:" << ip << ", port:" << port
     << ", username:" << username << ", password:" << (password.empty() ? "" : "<set>");
  return os.str();
}

LongLinkKit::LongLinkKit()
    : work_(asio::make_work_guard(io_)),
      resolver_(io_),
      socket_(io_),
      connect_timer_(io_),
      reconnect_timer_(io_),
      heartbeat_timer_(io_),
      heartbeat_answer_timer_(io_),
      flush_timer_(io_),
      read_chunk_(kReadChunk),
      deadline_timer_(io_) {
  // The promise is shared with the thread: set_value may still be touching it after the waiting
  // side has woken and left, so a promise on this stack could be gone under it.
  auto started = std::make_shared<std::promise<std::thread::id>>();
  auto started_id = started->get_future();
  io_thread_ = std::thread([this, started] {
    started->set_value(std::this_thread::get_id());
    io_.run();
  });
  io_thread_id_ = started_id.get();
}

LongLinkKit::~LongLinkKit() {
  if (!OnIoThread()) {
    Destroy();
    work_.reset();
    io_.stop();
    if (io_thread_.joinable())
      io_thread_.join();
  } else {
    // Never expected: the owner is destroyed on another thread.
    io_thread_.detach();
  }
}

void LongLinkKit::SetPackerHooks(stn::PackerHooks hooks) {
  std::lock_guard<std::mutex> lock(config_lock_);
  hooks_ = std::move(hooks);
}

void LongLinkKit::SetSettings(const stn::KitSettings& settings) {
  std::lock_guard<std::mutex> lock(config_lock_);
  settings_ = settings;
}

void LongLinkKit::SetNetworkProbe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(config_lock_);
  network_probe_ = std::move(probe);
}

bool LongLinkKit::HasNetwork() {
  std::function<bool()> probe;
  {
    std::lock_guard<std::mutex> lock(config_lock_);
    probe = network_probe_;
  }
  return probe ? probe() : ProbeInterfaces();
}

stn::PackerHooks LongLinkKit::Hooks() {
  std::lock_guard<std::mutex> lock(config_lock_);
  return hooks_;
}

// --- public operations ---

void LongLinkKit::Create() {
  asio::post(io_, [this] { DoCreate(); });
}

void LongLinkKit::Destroy() {
  if (OnIoThread()) {
    ZLOG_ERROR("destroy on the kit's own thread; ending tasks in place");
    DoDestroy(nullptr);
    return;
  }
  // Shared for the same reason as the start's promise: the caller may return (and its stack go)
  // while set_value is still running on the io thread.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::post(io_, [this, done] { DoDestroy([done] { done->set_value(); }); });
  finished.wait();
}

void LongLinkKit::Foreground(bool foreground) {
  ZLOG_INFO("foreground: %_", foreground);
}

bool LongLinkKit::StartTask(const stn::Task& task) {
  ZLOG_INFO("start task %_", task.ToString());
  if (TryWriteDirect(task))
    return true;
  asio::post(io_, [this, task] { DoStartTask(task); });
  return true;
}

bool LongLinkKit::TryWriteDirect(const stn::Task& task) {
  stn::Callback* cb = callback();
  std::lock_guard<std::mutex> writer(direct_write_lock_);
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(direct_lock_);
    // A send-only task ends when its write completes, which the I/O thread reports; a short-link
    // task has its own link. Behind a start still posted, a direct write would pass it on the
    // wire.
    if (!direct_open_ || posted_starts_ != 0 || !cb || task.send_only ||
        task.channel_select == stn::kChannelShortLink) {
      ++posted_starts_;
      return false;
    }
    fd = direct_fd_;
  }
  // The socket stays open and the I/O thread writes nothing until this write returns: it closes
  // the direct path (CloseDirect) before either, and that waits for the write lock.
  const uint64_t id = next_entry_id_++;
  DirectTask direct{id, TaskEntry{}, 0};
  direct.entry.task = task;
  if (task.total_timeout > 0)
    direct.entry.deadline = Clock::now() + std::chrono::milliseconds(task.total_timeout);
  AutoBuffer body;
  AutoBuffer ext;
  int error_code = 0;
  if (!cb->Req2Buf(task.taskid, task.user_context, body, ext, error_code, task.channel_select)) {
    ZLOG_ERROR("task body request failed, taskid:%_, cmdid:%_", task.taskid, task.cmdid);
    direct.fail_code = stn::kErrBodyRequest;
  } else if (body.Length() > kMaxFrameBodyLength) {
    ZLOG_ERROR("task body too large, taskid:%_, length:%_", task.taskid, body.Length());
    direct.fail_code = stn::kErrPackTooLarge;
  }
  std::shared_ptr<AutoBuffer> frame;
  if (direct.fail_code == 0) {
    frame = std::make_shared<AutoBuffer>(body.Length() + 16);
    link_hooks_.pack(task.cmdid, task.taskid, body, ext, *frame, tracker_.get());
    direct.entry.sent = true;
  }
  // A refused task ends on the I/O thread; a deadline earlier than any wake-up the deadline
  // timer has due needs the I/O thread to arm it.
  bool wake_io = direct.fail_code != 0;
  {
    std::lock_guard<std::mutex> lock(direct_lock_);
    // Entered before the frame is written: the I/O thread, reading the answer, looks here first.
    if (direct.entry.deadline < direct_deadline_covered_) {
      direct_deadline_covered_ = direct.entry.deadline;
      wake_io = true;
    }
    direct_tasks_.push_back(std::move(direct));
    direct_pending_ = true;
  }
  if (wake_io)
    asio::post(io_, [this] { AdoptDirect(true); });
  if (!frame)
    return true;
  size_t done = 0;
  int error = 0;
  while (done < frame->Length()) {
    const ssize_t n =
        ::send(fd, frame->Data() + done, frame->Length() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      error = errno;
    break;
  }
  if (done > 0)
    direct_written_ += static_cast<int64_t>(done);
  if (done == frame->Length())
    return true;
  // The rest (or the error) is the I/O thread's, before anything else is written.
  {
    std::lock_guard<std::mutex> lock(direct_lock_);
    direct_open_ = false;
    if (error != 0) {
      direct_error_ = error;
    } else {
      direct_rest_ = frame;
      direct_rest_offset_ = done;
      direct_rest_entry_ = id;
    }
    direct_pending_ = true;
  }
  asio::post(io_, [this] { AdoptDirect(true); });
  return true;
}

void LongLinkKit::AdoptDirect(bool link_usable, bool publish_deadlines) {
  if (const int64_t written = direct_written_.exchange(0); written > 0 && callback())
    callback()->TrafficData(written, 0);
  if (!direct_pending_.load() && !publish_deadlines)
    return;
  std::vector<DirectTask> adopted;
  std::shared_ptr<AutoBuffer> rest;
  size_t rest_offset = 0;
  uint64_t rest_entry = 0;
  int error = 0;
  uint64_t link = 0;
  Clock::time_point wake_at = deadline_timer_at_;
  if (!deadlines_.empty())
    wake_at = std::min(wake_at, deadlines_.begin()->first);
  {
    std::lock_guard<std::mutex> lock(direct_lock_);
    adopted.swap(direct_tasks_);
    rest.swap(direct_rest_);
    rest_offset = direct_rest_offset_;
    rest_entry = direct_rest_entry_;
    error = direct_error_;
    direct_error_ = 0;
    link = direct_link_;
    direct_pending_ = false;
    for (const DirectTask& direct : adopted) {
      if (direct.fail_code == 0)
        wake_at = std::min(wake_at, direct.entry.deadline);
    }
    // Every task callers entered so far is taken here, so the time published may be later than
    // what a caller asked for: the timer armed below covers each of them.
    direct_deadline_covered_ = wake_at;
  }
  for (DirectTask& direct : adopted) {
    if (direct.fail_code == 0 && direct.entry.deadline != Clock::time_point::max())
      deadlines_.emplace(direct.entry.deadline, direct.id);
    tasks_.emplace(direct.id, std::move(direct.entry));
  }
  if (wake_at < deadline_timer_at_)
    ArmDeadlineTimer(wake_at);
  for (const DirectTask& direct : adopted) {
    if (direct.fail_code != 0)
      EndTask(direct.id, stn::kEctEnDecode, direct.fail_code);
  }
  if (!link_usable || link != link_id_ || state_ != LinkState::kConnected)
    return;
  if (error != 0) {
    LinkLost(link, stn::kEctSocket, error,
             "task socket send sock, " +
                 boost::system::error_code(error, boost::system::system_category()).message() +
                 ".");
    return;
  }
  if (rest)
    WriteFrame(link, rest, rest_entry, rest_offset);
}

void LongLinkKit::CloseDirect() {
  std::lock_guard<std::mutex> writer(direct_write_lock_);
  std::lock_guard<std::mutex> lock(direct_lock_);
  direct_open_ = false;
}

void LongLinkKit::OpenDirectIfIdle() {
  if (state_ != LinkState::kConnected || writing_ || !send_queue_.empty() || flushing_ ||
      heartbeat_due_ || !created_ || !socket_.is_open())
    return;
  std::lock_guard<std::mutex> lock(direct_lock_);
  if (direct_rest_ || direct_error_ != 0)
    return;
  direct_open_ = true;
  direct_fd_ = socket_.native_handle();
  direct_link_ = link_id_;
}

void LongLinkKit::ArmDeadline(TaskEntry& entry, uint64_t id) {
  if (entry.task.total_timeout <= 0)
    return;
  entry.deadline = Clock::now() + std::chrono::milliseconds(entry.task.total_timeout);
  deadlines_.emplace(entry.deadline, id);
  if (entry.deadline < deadline_timer_at_)
    ArmDeadlineTimer(entry.deadline);
}

void LongLinkKit::ArmDeadlineTimer(Clock::time_point when) {
  deadline_timer_at_ = when;
  {
    // An earlier wake-up only spares callers a post; a later one is published by AdoptDirect.
    std::lock_guard<std::mutex> lock(direct_lock_);
    direct_deadline_covered_ = std::min(direct_deadline_covered_, when);
  }
  deadline_timer_.expires_at(when);
  deadline_timer_.async_wait([this, when](const boost::system::error_code& ec) {
    if (ec || when != deadline_timer_at_)
      return;
    OnDeadlineTimer();
  });
}

void LongLinkKit::OnDeadlineTimer() {
  deadline_timer_at_ = Clock::time_point::max();
  AdoptDirect(true);
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const uint64_t id = deadlines_.begin()->second;
    deadlines_.erase(deadlines_.begin());
    auto it = tasks_.find(id);
    if (it == tasks_.end())
      continue;
    ZLOG_WARN("task timeout, taskid:%_", it->second.task.taskid);
    EndTask(id, stn::kEctLocal, stn::kErrTaskTimeout);
  }
  // Arms the timer for the next deadline, and tells callers which one it is.
  AdoptDirect(true, true);
}

void LongLinkKit::SetLongLinkAddress(const std::string& host,
                                     const std::vector<uint16_t>& ports,
                                     const std::string& debug_ip) {
  asio::post(io_, [this, host, ports, debug_ip] { DoSetAddress(host, ports, debug_ip); });
}

void LongLinkKit::MakeSureConnected() {
  asio::post(io_, [this] {
    if (created_ && state_ == LinkState::kIdle) {
      CancelReconnect();
      Connect();
    }
  });
}

// --- I/O thread ---

void LongLinkKit::DoCreate() {
  if (flushing_)
    FinishDestroy();
  if (created_)
    DoDestroy(nullptr);
  created_ = true;
  ZLOG_INFO("long link kit created");
}

void LongLinkKit::DoDestroy(std::function<void()> on_done) {
  if (on_done)
    destroy_waiters_.push_back(std::move(on_done));
  if (flushing_)
    return;
  CloseDirect();
  AdoptDirect(true);
  bool was_created = created_;
  created_ = false;
  CancelReconnect();
  // Tasks waiting for an answer never get one now. Send-only frames still to be written (the
  // logout, queued just before) go out first: closing at once would drop a frame queued behind
  // a heartbeat write. Nothing is written when the caller cannot wait.
  std::vector<uint64_t> ended;
  size_t to_flush = 0;
  for (const auto& [id, entry] : tasks_) {
    if (entry.task.send_only && state_ == LinkState::kConnected && !destroy_waiters_.empty())
      ++to_flush;
    else
      ended.push_back(id);
  }
  for (uint64_t id : ended)
    EndTask(id, stn::kEctLocal, stn::kErrDestroyed);
  if (to_flush == 0) {
    if (was_created)
      ZLOG_INFO("long link kit destroyed");
    FinishDestroy();
    return;
  }
  int bound_ms;
  {
    std::lock_guard<std::mutex> lock(config_lock_);
    bound_ms = settings_.destroy_flush_timeout_ms;
  }
  ZLOG_INFO("long link kit destroyed; writing %_ send-only frames first (at most %_ ms)", to_flush,
            bound_ms);
  flushing_ = true;
  heartbeat_timer_.cancel();
  heartbeat_due_ = false;
  flush_timer_.expires_after(std::chrono::milliseconds(bound_ms));
  flush_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && flushing_) {
      ZLOG_WARN("send-only frames not written in time; closing the link");
      FinishDestroy();
    }
  });
  TrySend();
  if (!writing_)
    FinishDestroy();
}

void LongLinkKit::FinishDestroy() {
  CloseDirect();
  AdoptDirect(false);
  flushing_ = false;
  flush_timer_.cancel();
  if (state_ != LinkState::kIdle) {
    ++link_id_;
    CloseSocket();
    state_ = LinkState::kIdle;
  }
  std::vector<uint64_t> ids;
  for (const auto& entry : tasks_)
    ids.push_back(entry.first);
  for (uint64_t id : ids)
    EndTask(id, stn::kEctLocal, stn::kErrDestroyed);
  send_queue_.clear();
  std::vector<std::function<void()>> waiters;
  waiters.swap(destroy_waiters_);
  for (auto& waiter : waiters)
    waiter();
}

void LongLinkKit::DoStartTask(const stn::Task& task) {
  {
    // Tasks started after this one may write directly only once it is on its way.
    std::lock_guard<std::mutex> lock(direct_lock_);
    --posted_starts_;
    direct_open_ = false;
  }
  AdoptDirect(true);
  uint64_t id = next_entry_id_++;
  TaskEntry& entry = tasks_[id];
  entry.task = task;
  if (!created_) {
    EndTask(id, stn::kEctLocal, stn::kErrNotCreated);
    return;
  }
  ArmDeadline(entry, id);
  if (task.channel_select == stn::kChannelShortLink) {
    // The short link never answers: the task ends by its total time-out, or
    // when the kit is destroyed.
    stn::ShortLinkFactory factory = g_shortLinkFactory.load();
    if (!factory) {
      EndTask(id, stn::kEctLocal, stn::kErrNotCreated);
      OpenDirectIfIdle();
      return;
    }
    entry.short_link = factory(task, false);
    AutoBuffer request;
    AutoBuffer extension;
    entry.short_link->SendRequest(request, extension);
    OpenDirectIfIdle();
    return;
  }
  send_queue_.push_back(id);
  if (state_ == LinkState::kConnected)
    TrySend();
  else if (state_ == LinkState::kIdle && !host_.empty())
    Connect();
}

void LongLinkKit::DoSetAddress(const std::string& host,
                               const std::vector<uint16_t>& ports,
                               const std::string& debug_ip) {
  if (host == host_ && ports == ports_ && debug_ip == debug_ip_) {
    // The engine hands the same address again when its lists hold no other
    // one (an expired token, a kick-out): the link must still move, or no new
    // login is ever sent. A link that is up is dropped and comes back after
    // the reconnect delay; a link that is down and already waiting to
    // reconnect keeps its one pending attempt.
    if (state_ != LinkState::kIdle)
      LinkLost(link_id_, stn::kEctLocal, stn::kErrAddressChanged, "long link address renewed.");
    else if (created_ && !reconnect_pending_)
      ScheduleReconnect();
    return;
  }
  ZLOG_INFO("long link address %_:%_ (was %_)", host, ports.empty() ? 0 : ports.front(), host_);
  host_ = host;
  ports_ = ports;
  debug_ip_ = debug_ip;
  if (state_ != LinkState::kIdle) {
    uint64_t link = link_id_;
    LinkLost(link, stn::kEctLocal, stn::kErrAddressChanged, "long link address changed.");
  }
  if (created_) {
    CancelReconnect();
    Connect();
  }
}

// Kept beside the only reader of the factory, DoStartTask.
void stn::SetShortLinkFactory(ShortLinkFactory factory) {
  g_shortLinkFactory = factory;
}

}  // namespace base_chat
