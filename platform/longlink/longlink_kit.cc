#include "longlink/longlink_kit.h"

#include <errno.h>
#include <ifaddrs.h>
#include <sys/socket.h>
#include <net/if.h>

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
}  // namespace

namespace {

constexpr char kUnpackErrorReason[] = "task socket recv sock, unpack error.";
constexpr char kHeartbeatTimeoutReason[] =
    "long link heartbeat timeout, no heartbeat answer in time.";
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

void LongLinkKit::SetLongLinkAddress(const std::string& host, const std::vector<uint16_t>& ports,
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

void LongLinkKit::DoSetAddress(const std::string& host, const std::vector<uint16_t>& ports,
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

void LongLinkKit::Connect() {
  if (!created_ || state_ != LinkState::kIdle)
    return;
  std::string host = debug_ip_.empty() ? host_ : debug_ip_;
  if (host.empty() || ports_.empty())
    return;
  link_hooks_ = Hooks();
  if (!link_hooks_.pack || !link_hooks_.unpack) {
    ZLOG_ERROR("no packer installed; not connecting");
    return;
  }
  comm::ProxyInfo proxy;
  bool has_proxy = app::GetProxyInfo(host, proxy);
  ZLOG_INFO("proxy query for %_: %_ %_", host, has_proxy, proxy.ToString());

  uint64_t link = ++link_id_;
  state_ = LinkState::kConnecting;
  peer_ip_ = host;
  peer_port_ = ports_.front();
  recv_buffer_.Clear();
  heartbeat_waiting_ = false;
  tracker_ = link_hooks_.create_tracker ? link_hooks_.create_tracker() : nullptr;
  ReportStatus(stn::kLongLinkConnecting);

  int timeout_ms;
  {
    std::lock_guard<std::mutex> lock(config_lock_);
    timeout_ms = settings_.connect_timeout_ms;
  }
  connect_timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  connect_timer_.async_wait([this, link](const boost::system::error_code& ec) {
    if (!ec && link == link_id_ &&
        (state_ == LinkState::kConnecting || state_ == LinkState::kChecking))
      ConnectFailed(link, stn::kErrConnect, "connect timed out");
  });

  // Through a proxy the link dials the proxy (its address, else its host
  // name) and opens a tunnel to the access host there.
  const bool via_proxy = has_proxy &&
                         (proxy.type == comm::kProxyHttp || proxy.type == comm::kProxySocks5) &&
                         proxy.port != 0 && !(proxy.ip.empty() && proxy.host.empty());
  const std::string dial_host = via_proxy ? (proxy.ip.empty() ? proxy.host : proxy.ip) : host;
  const uint16_t dial_port = via_proxy ? proxy.port : peer_port_;
  resolver_.async_resolve(
      dial_host, std::to_string(dial_port),
      [this, link, via_proxy, proxy](const boost::system::error_code& ec,
                                     tcp::resolver::results_type results) {
        if (link != link_id_)
          return;
        if (ec) {
          ConnectFailed(link, stn::kErrConnect, "resolve failed: " + ec.message());
          return;
        }
        asio::async_connect(socket_, results,
                            [this, link, via_proxy, proxy](const boost::system::error_code& ec2,
                                                           const tcp::endpoint&) {
                              if (link != link_id_)
                                return;
                              if (ec2) {
                                ConnectFailed(link, stn::kErrConnect,
                                              "connect failed: " + ec2.message());
                                return;
                              }
                              if (via_proxy)
                                StartProxyHandshake(link, proxy);
                              else
                                OnConnected(link);
                            });
      });
}

void LongLinkKit::Post(std::function<void()> work) {
  asio::post(io_, std::move(work));
}

void LongLinkKit::ProxyExchange(uint64_t link,
                                std::string bytes,
                                size_t count,
                                std::function<void(const std::string& reply)> next) {
  auto out = std::make_shared<std::string>(std::move(bytes));
  asio::async_write(socket_, asio::buffer(*out),
                    [this, link, out, count, next](const boost::system::error_code& ec, size_t) {
                      if (link != link_id_)
                        return;
                      if (ec) {
                        ConnectFailed(link, stn::kErrConnect,
                                      "proxy write failed: " + ec.message());
                        return;
                      }
                      ProxyRead(link, count, next);
                    });
}

void LongLinkKit::ProxyRead(uint64_t link,
                            size_t count,
                            std::function<void(const std::string& reply)> next) {
  auto in = std::make_shared<std::string>(count, '\0');
  asio::async_read(socket_, asio::buffer(&(*in)[0], count),
                   [this, link, in, next](const boost::system::error_code& ec, size_t) {
                     if (link != link_id_)
                       return;
                     if (ec) {
                       ConnectFailed(link, stn::kErrConnect, "proxy read failed: " + ec.message());
                       return;
                     }
                     next(*in);
                   });
}

void LongLinkKit::StartProxyHandshake(uint64_t link, const comm::ProxyInfo& proxy) {
  // The tunnel code logs the proxy only through ToString, which hides the
  // password.
  ZLOG_INFO("long link through proxy %_ to %_:%_", proxy.ToString(), peer_ip_, peer_port_);
  if (proxy.type == comm::kProxyHttp)
    HttpConnectHandshake(link, proxy);
  else
    Socks5Handshake(link, proxy);
}

void LongLinkKit::HttpConnectHandshake(uint64_t link, const comm::ProxyInfo& proxy) {
  auto head = std::make_shared<std::string>();
  ProxyExchange(link,
                proxy::HttpConnectRequest(peer_ip_, peer_port_, proxy.username, proxy.password), 1,
                [this, link, head](const std::string& byte) { HttpConnectHead(link, head, byte); });
}

void LongLinkKit::HttpConnectHead(uint64_t link,
                                  std::shared_ptr<std::string> head,
                                  const std::string& byte) {
  // The answer head is read a byte at a time, so nothing of the tunnelled
  // stream is taken with it.
  *head += byte;
  if (head->size() >= 4 && head->compare(head->size() - 4, 4, "\r\n\r\n") == 0) {
    if (!proxy::HttpConnectAccepted(*head)) {
      ConnectFailed(link, stn::kErrConnect,
                    "proxy refused the tunnel: " + head->substr(0, head->find("\r\n")));
      return;
    }
    OnConnected(link);
    return;
  }
  if (head->size() > 8192) {
    ConnectFailed(link, stn::kErrConnect, "proxy answer too long");
    return;
  }
  ProxyRead(link, 1,
            [this, link, head](const std::string& next) { HttpConnectHead(link, head, next); });
}

void LongLinkKit::Socks5Handshake(uint64_t link, const comm::ProxyInfo& proxy) {
  const bool with_credentials = !proxy.username.empty() && !proxy.password.empty();
  std::string credentials;
  if (with_credentials && !proxy::Socks5Credentials(proxy.username, proxy.password, credentials)) {
    ConnectFailed(link, stn::kErrConnect, "proxy credentials too long");
    return;
  }
  ProxyExchange(link, proxy::Socks5Greeting(with_credentials), 2,
                [this, link, with_credentials, credentials](const std::string& reply) {
                  const char expected = with_credentials ? '\x02' : '\x00';
                  if (reply[0] != '\x05' || reply[1] != expected) {
                    ConnectFailed(link, stn::kErrConnect, "proxy refused the method");
                    return;
                  }
                  if (!with_credentials) {
                    Socks5Connect(link);
                    return;
                  }
                  ProxyExchange(link, credentials, 2, [this, link](const std::string& status) {
                    if (status[1] != '\x00') {
                      ConnectFailed(link, stn::kErrConnect, "proxy refused the credentials");
                      return;
                    }
                    Socks5Connect(link);
                  });
                });
}

void LongLinkKit::Socks5Connect(uint64_t link) {
  std::string request;
  if (!proxy::Socks5ConnectRequest(peer_ip_, peer_port_, request)) {
    ConnectFailed(link, stn::kErrConnect, "access host too long for the proxy");
    return;
  }
  ProxyExchange(link, request, 4, [this, link](const std::string& reply) {
    if (reply[0] != '\x05' || reply[1] != '\x00') {
      ConnectFailed(link, stn::kErrConnect,
                    "proxy refused the tunnel: " + std::to_string(static_cast<uint8_t>(reply[1])));
      return;
    }
    // The bound address that ends the reply: IPv4, a name, or IPv6, then the port.
    const uint8_t type = static_cast<uint8_t>(reply[3]);
    if (type == 3) {
      ProxyRead(link, 1, [this, link](const std::string& length) {
        ProxyRead(link, static_cast<uint8_t>(length[0]) + 2u,
                  [this, link](const std::string&) { OnConnected(link); });
      });
      return;
    }
    if (type != 1 && type != 4) {
      ConnectFailed(link, stn::kErrConnect, "proxy reply of an unknown address type");
      return;
    }
    ProxyRead(link, type == 1 ? 6u : 18u, [this, link](const std::string&) { OnConnected(link); });
  });
}

void LongLinkKit::OnConnected(uint64_t link) {
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  state_ = LinkState::kChecking;
  StartRead(link);
  if (link_hooks_.need_connection_check && link_hooks_.need_connection_check()) {
    // The link counts as connected only once the server answers a heartbeat.
    SendHeartbeat();
  } else {
    connect_timer_.cancel();
    state_ = LinkState::kConnected;
    ReportStatus(stn::kLongLinkConnected);
    ArmHeartbeat();
    TrySend();
  }
}

void LongLinkKit::ConnectFailed(uint64_t link, int err_code, const std::string& why) {
  if (link != link_id_)
    return;
  ZLOG_WARN("long link connect to %_:%_ failed: %_", peer_ip_, peer_port_, why);
  ++link_id_;
  CloseSocket();
  state_ = LinkState::kIdle;
  if (callback())
    callback()->OnLongLinkNetworkError(stn::kEctDial, err_code, peer_ip_, peer_port_);
  ReportStatus(stn::kLongLinkConnectFailed);
  ScheduleReconnect();
}

void LongLinkKit::LinkLost(uint64_t link,
                           stn::ErrCmdType type,
                           int code,
                           const std::string& reason) {
  if (link != link_id_ || state_ == LinkState::kIdle)
    return;
  // No caller writes on the closing socket; what callers wrote ends with the link's tasks.
  CloseDirect();
  AdoptDirect(false);
  bool was_connected = state_ == LinkState::kConnected;
  ZLOG_WARN("long link lost: %_", reason);
  ++link_id_;
  CloseSocket();
  state_ = LinkState::kIdle;
  if (link_hooks_.link_end_reason)
    link_hooks_.link_end_reason(reason);
  if (callback())
    callback()->OnLongLinkNetworkError(type, code, peer_ip_, peer_port_);
  EndSentTasks(type, code);
  ReportStatus(was_connected ? stn::kLongLinkDisconnected : stn::kLongLinkConnectFailed);
  if (flushing_)
    FinishDestroy();
  ScheduleReconnect();
}

void LongLinkKit::CloseSocket() {
  CloseDirect();
  boost::system::error_code ignored;
  resolver_.cancel();
  connect_timer_.cancel();
  heartbeat_timer_.cancel();
  heartbeat_answer_timer_.cancel();
  heartbeat_waiting_ = false;
  heartbeat_due_ = false;
  if (socket_.is_open()) {
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
  writing_ = false;
  tracker_.reset();
}

void LongLinkKit::ScheduleReconnect() {
  if (!created_)
    return;
  int delay_ms;
  {
    std::lock_guard<std::mutex> lock(config_lock_);
    delay_ms = settings_.reconnect_delay_ms;
  }
  const uint64_t generation = ++reconnect_generation_;
  reconnect_pending_ = true;
  reconnect_timer_.expires_after(std::chrono::milliseconds(delay_ms));
  reconnect_timer_.async_wait([this, generation](const boost::system::error_code& ec) {
    if (generation != reconnect_generation_)
      return;
    reconnect_pending_ = false;
    if (!ec && created_ && state_ == LinkState::kIdle)
      Connect();
  });
}

void LongLinkKit::CancelReconnect() {
  ++reconnect_generation_;
  reconnect_pending_ = false;
  reconnect_timer_.cancel();
}

void LongLinkKit::StartRead(uint64_t link) {
  socket_.async_read_some(
      asio::buffer(read_chunk_), [this, link](const boost::system::error_code& ec, size_t n) {
        if (link != link_id_)
          return;
        if (ec) {
          LinkLost(link, stn::kEctSocket, ec.value(),
                   "task socket recv sock, " + ec.message() + ".");
          return;
        }
        // An answer may be to a task a caller wrote: take those in first.
        AdoptDirect(true);
        if (link != link_id_)
          return;
        if (callback())
          callback()->TrafficData(0, static_cast<int64_t>(n));
        recv_buffer_.Append(read_chunk_.data(), n);
        ProcessReceived(link);
        if (link == link_id_)
          StartRead(link);
      });
}

void LongLinkKit::ProcessReceived(uint64_t link) {
  while (link == link_id_ && !recv_buffer_.Empty()) {
    uint32_t cmdid = 0;
    uint32_t seq = 0;
    size_t package_len = 0;
    AutoBuffer body;
    AutoBuffer ext;
    int result = link_hooks_.unpack(recv_buffer_, cmdid, seq, package_len, body, ext,
                                    tracker_.get());
    if (result == stn::kUnpackContinue)
      return;
    if (result != stn::kUnpackOk || package_len == 0 || package_len > recv_buffer_.Length()) {
      LinkLost(link, stn::kEctNetMsgXP, stn::kErrUnpack, kUnpackErrorReason);
      return;
    }
    recv_buffer_.Consume(package_len);
    HandleFrame(cmdid, seq, body, ext);
  }
}

void LongLinkKit::HandleFrame(uint32_t cmdid,
                              uint32_t seq,
                              const AutoBuffer& body,
                              const AutoBuffer& ext) {
  if (flushing_)
    return;  // destroyed: the link stays open only to write what was queued
  if (link_hooks_.is_heartbeat_response &&
      link_hooks_.is_heartbeat_response(0, cmdid, seq, body, ext)) {
    if (link_hooks_.heartbeat_response_body)
      link_hooks_.heartbeat_response_body(body, ext);
    OnHeartbeatAnswer();
    return;
  }
  if (link_hooks_.is_push && link_hooks_.is_push(cmdid, seq, body, ext)) {
    if (callback())
      callback()->OnPush(0, cmdid, seq, body, ext);
    return;
  }
  for (auto& [id, entry] : tasks_) {
    if (entry.sent && !entry.task.send_only && entry.task.taskid == seq) {
      int error_code = 0;
      int result = callback() ? callback()->Buf2Resp(entry.task.taskid, entry.task.user_context,
                                                     body, ext, error_code,
                                                     entry.task.channel_select)
                              : 0;
      uint64_t entry_id = id;
      if (result == 0)
        EndTask(entry_id, stn::kEctOk, 0);
      else
        EndTask(entry_id, stn::kEctEnDecode, result);
      return;
    }
  }
  ZLOG_WARN("task no found task:%0, cmdid:%1, ect:%2, errcode:%3", seq, cmdid, 0, 0);
}

void LongLinkKit::OnHeartbeatAnswer() {
  if (state_ == LinkState::kChecking) {
    connect_timer_.cancel();
    state_ = LinkState::kConnected;
    ReportStatus(stn::kLongLinkConnected);
    ArmHeartbeat();
    TrySend();
    return;
  }
  if (heartbeat_waiting_) {
    heartbeat_waiting_ = false;
    heartbeat_answer_timer_.cancel();
    ArmHeartbeat();
  }
}

void LongLinkKit::ArmHeartbeat() {
  int interval = link_hooks_.heartbeat_interval_ms
                     ? static_cast<int>(link_hooks_.heartbeat_interval_ms())
                     : 0;
  if (interval <= 0) {
    std::lock_guard<std::mutex> lock(config_lock_);
    interval = settings_.default_heartbeat_interval_ms;
  }
  uint64_t link = link_id_;
  heartbeat_timer_.expires_after(std::chrono::milliseconds(interval));
  heartbeat_timer_.async_wait([this, link](const boost::system::error_code& ec) {
    if (ec || link != link_id_ || state_ != LinkState::kConnected)
      return;
    AdoptDirect(true);
    if (link != link_id_)
      return;
    if (writing_) {
      // The heartbeat waits for the write in flight, but its answer time runs from now: a
      // write that never completes (a peer that stopped reading) still ends the link.
      heartbeat_due_ = true;
      WaitForHeartbeatAnswer(link);
      return;
    }
    SendHeartbeat();
  });
}

void LongLinkKit::SendHeartbeat() {
  CloseDirect();
  // What a caller left unwritten goes out before the heartbeat.
  AdoptDirect(true);
  if (state_ == LinkState::kIdle)
    return;
  if (writing_) {
    heartbeat_due_ = true;
    if (state_ == LinkState::kConnected)
      WaitForHeartbeatAnswer(link_id_);
    return;
  }
  uint32_t cmdid = link_hooks_.heartbeat_cmdid ? link_hooks_.heartbeat_cmdid() : 0;
  AutoBuffer body;
  AutoBuffer ext;
  if (link_hooks_.heartbeat_request_body)
    link_hooks_.heartbeat_request_body(body, ext);
  auto frame = std::make_shared<AutoBuffer>();
  link_hooks_.pack(cmdid, 0, body, ext, *frame, tracker_.get());
  uint64_t link = link_id_;
  if (state_ == LinkState::kConnected)
    WaitForHeartbeatAnswer(link);
  WriteFrame(link, frame, 0);
}

void LongLinkKit::WaitForHeartbeatAnswer(uint64_t link) {
  if (heartbeat_waiting_)
    return;
  heartbeat_waiting_ = true;
  int timeout =
      link_hooks_.heartbeat_timeout_ms ? static_cast<int>(link_hooks_.heartbeat_timeout_ms()) : 0;
  if (timeout <= 0)
    timeout = 20000;
  heartbeat_answer_timer_.expires_after(std::chrono::milliseconds(timeout));
  heartbeat_answer_timer_.async_wait([this, link](const boost::system::error_code& ec) {
    if (!ec && link == link_id_ && heartbeat_waiting_)
      LinkLost(link, stn::kEctNetMsgXP, stn::kErrHeartbeat, kHeartbeatTimeoutReason);
  });
}

void LongLinkKit::TrySend() {
  if (state_ != LinkState::kConnected || writing_) {
    AdoptDirect(true);
    return;
  }
  // No caller writes from here on; what the last one left unwritten goes out first.
  CloseDirect();
  AdoptDirect(true);
  if (state_ != LinkState::kConnected || writing_)
    return;
  while (!send_queue_.empty()) {
    uint64_t id = send_queue_.front();
    send_queue_.pop_front();
    auto it = tasks_.find(id);
    if (it == tasks_.end())
      continue;
    stn::Task& task = it->second.task;
    AutoBuffer body;
    AutoBuffer ext;
    int error_code = 0;
    bool ok = callback() && callback()->Req2Buf(task.taskid, task.user_context, body, ext,
                                                error_code, task.channel_select);
    if (!ok) {
      ZLOG_ERROR("task body request failed, taskid:%_, cmdid:%_", task.taskid, task.cmdid);
      EndTask(id, stn::kEctEnDecode, stn::kErrBodyRequest);
      continue;
    }
    if (body.Length() > kMaxFrameBodyLength) {
      ZLOG_ERROR("task body too large, taskid:%_, length:%_", task.taskid, body.Length());
      EndTask(id, stn::kEctEnDecode, stn::kErrPackTooLarge);
      continue;
    }
    auto frame = std::make_shared<AutoBuffer>(body.Length() + 16);
    link_hooks_.pack(task.cmdid, task.taskid, body, ext, *frame, tracker_.get());
    // Waiting starts when the frame is handed to the socket: the answer can be
    // read before the write's completion runs, and must find its task. A send-only
    // task is marked too, so a link lost under its write ends it.
    it->second.sent = true;
    WriteFrame(link_id_, frame, id);
    return;
  }
  OpenDirectIfIdle();
}

void LongLinkKit::WriteFrame(uint64_t link,
                             std::shared_ptr<AutoBuffer> frame,
                             uint64_t entry_id,
                             size_t offset) {
  CloseDirect();
  writing_ = true;
  asio::async_write(
      socket_, asio::buffer(frame->Data() + offset, frame->Length() - offset),
      [this, link, frame, entry_id](const boost::system::error_code& ec, size_t n) {
        if (link != link_id_)
          return;
        writing_ = false;
        if (ec) {
          LinkLost(link, stn::kEctSocket, ec.value(),
                   "task socket send sock, " + ec.message() + ".");
          return;
        }
        if (callback())
          callback()->TrafficData(static_cast<int64_t>(n), 0);
        auto it = tasks_.find(entry_id);
        if (entry_id != 0 && it != tasks_.end() && it->second.task.send_only)
          EndTask(entry_id, stn::kEctOk, 0);
        if (link != link_id_)
          return;  // a callback of the ended task closed the link
        if (heartbeat_due_ && !flushing_) {
          heartbeat_due_ = false;
          SendHeartbeat();
          return;
        }
        TrySend();
        if (flushing_ && !writing_)
          FinishDestroy();
      });
}

void LongLinkKit::EndTask(uint64_t entry_id, int err_type, int err_code) {
  auto it = tasks_.find(entry_id);
  if (it == tasks_.end())
    return;
  stn::Task task = it->second.task;
  // The deadline timer may stay armed for it: it finds nothing then and arms for the next.
  if (it->second.deadline != Clock::time_point::max())
    deadlines_.erase({it->second.deadline, entry_id});
  tasks_.erase(it);
  for (auto q = send_queue_.begin(); q != send_queue_.end(); ++q) {
    if (*q == entry_id) {
      send_queue_.erase(q);
      break;
    }
  }
  if (err_type != stn::kEctOk)
    ZLOG_WARN("task end with error, taskid:%_, cmdid:%_, ect:%_, errcode:%_", task.taskid,
              task.cmdid, err_type, err_code);
  if (callback())
    callback()->OnTaskEnd(task.taskid, task.user_context, err_type, err_code);
}

void LongLinkKit::EndSentTasks(int err_type, int err_code) {
  std::vector<uint64_t> ids;
  for (const auto& [id, entry] : tasks_) {
    if (entry.sent)
      ids.push_back(id);
  }
  for (uint64_t id : ids)
    EndTask(id, err_type, err_code);
}

void LongLinkKit::ReportStatus(int longlink_status) {
  int overall = HasNetwork() ? 1 : 0;
  if (callback())
    callback()->ReportConnectStatus(overall, longlink_status);
}

// --- the process-wide kit ---

namespace {

std::mutex g_kit_lock;
std::unique_ptr<LongLinkKit>& KitSlot() {
  static std::unique_ptr<LongLinkKit> kit;
  return kit;
}

std::mutex g_app_lock;
app::Callback* g_app_callback = nullptr;

app::Callback* AppCallback() {
  std::lock_guard<std::mutex> lock(g_app_lock);
  return g_app_callback;
}

}  // namespace

LongLinkKit& DefaultKit() {
  std::lock_guard<std::mutex> lock(g_kit_lock);
  if (!KitSlot())
    KitSlot() = std::make_unique<LongLinkKit>();
  return *KitSlot();
}

void ShutdownKit() {
  std::unique_ptr<LongLinkKit> kit;
  {
    std::lock_guard<std::mutex> lock(g_kit_lock);
    kit = std::move(KitSlot());
  }
}

void OnCreate() {
  DefaultKit().Create();
}

void OnDestroy() {
  DefaultKit().Destroy();
}

void OnForeground(bool foreground) {
  DefaultKit().Foreground(foreground);
}

namespace stn {

void SetCallback(Callback* callback) {
  DefaultKit().SetCallback(callback);
}

void SetPackerHooks(PackerHooks hooks) {
  DefaultKit().SetPackerHooks(std::move(hooks));
}

namespace {
std::atomic<ProxyTestEntry> g_proxyTestEntry{nullptr};
}  // namespace

void SetShortLinkFactory(ShortLinkFactory factory) {
  g_shortLinkFactory = factory;
}

void SetProxyTestEntry(ProxyTestEntry entry) {
  g_proxyTestEntry = entry;
}

bool TestProxy(const comm::ProxyInfo& proxy) {
  ProxyTestEntry entry = g_proxyTestEntry.load();
  return entry ? entry(proxy) : false;
}

void SetKitSettings(const KitSettings& settings) {
  DefaultKit().SetSettings(settings);
}

void SetNetworkProbe(std::function<bool()> probe) {
  DefaultKit().SetNetworkProbe(std::move(probe));
}

bool HasNetwork() {
  return DefaultKit().HasNetwork();
}

bool StartTask(const Task& task) {
  return DefaultKit().StartTask(task);
}

void SetLongLinkAddress(const std::string& host,
                        const std::vector<uint16_t>& ports,
                        const std::string& debug_ip) {
  DefaultKit().SetLongLinkAddress(host, ports, debug_ip);
}

void MakeSureLongLinkConnected() {
  DefaultKit().MakeSureConnected();
}

}  // namespace stn

namespace app {

void SetCallback(Callback* callback) {
  std::lock_guard<std::mutex> lock(g_app_lock);
  g_app_callback = callback;
}

bool GetProxyInfo(const std::string& host, comm::ProxyInfo& proxy_info) {
  Callback* cb = AppCallback();
  return cb ? cb->GetProxyInfo(host, proxy_info) : false;
}

std::string GetAppFilePath() {
  Callback* cb = AppCallback();
  return cb ? cb->GetAppFilePath() : std::string();
}

AccountInfo GetAccountInfo() {
  Callback* cb = AppCallback();
  return cb ? cb->GetAccountInfo() : AccountInfo();
}

unsigned int GetClientVersion() {
  Callback* cb = AppCallback();
  return cb ? cb->GetClientVersion() : 0;
}

DeviceInfo GetDeviceInfo() {
  Callback* cb = AppCallback();
  return cb ? cb->GetDeviceInfo() : DeviceInfo();
}

}  // namespace app

}  // namespace base_chat
