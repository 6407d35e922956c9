// The long link's connection: connecting through the address list, the
// proxy handshakes, a link's loss and the reconnect that follows.
#include <utility>

#include "longlink/kit_log.h"
#include "longlink/longlink_kit.h"
#include "longlink/proxy_handshake.h"

namespace base_chat {

namespace asio = boost::asio;
using asio::ip::tcp;

// Starts one attempt, and only when the kit is created and the link idle, so a call during an
// attempt or on a live link changes nothing. The outcome comes later, through OnConnected or
// ConnectFailed. The early returns schedule no reconnect.
void LongLinkKit::Connect() {
  if (!created_ || state_ != LinkState::kIdle)
    return;
  // A debug address replaces the host everywhere below: in the proxy query, in the dialing and as
  // the tunnel's target.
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

  // Each handler of this attempt captures the number and gives up once link_id_ has moved on.
  // ConnectFailed and LinkLost raise it too: if link 5 fails, link_id_ becomes 6 and the next
  // attempt is 7, so a late handler holding 5 touches nothing.
  uint64_t link = ++link_id_;
  state_ = LinkState::kConnecting;
  peer_ip_ = host;
  peer_port_ = ports_.front();
  // Half a frame left from the previous link would otherwise be unpacked as the start of the new
  // stream.
  recv_buffer_.Clear();
  heartbeat_waiting_ = false;
  tracker_ = link_hooks_.create_tracker ? link_hooks_.create_tracker() : nullptr;
  ReportStatus(stn::kLongLinkConnecting);

  int timeout_ms;
  {
    std::lock_guard<std::mutex> lock(config_lock_);
    timeout_ms = settings_.connect_timeout_ms;
  }
  // One deadline covers the resolving, the dialing, the proxy handshake and, where a check is
  // needed, the wait for the first heartbeat answer. That is why the handler accepts kChecking as
  // well as kConnecting.
  connect_timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  connect_timer_.async_wait([this, link](const boost::system::error_code& ec) {
    // A cancelled wait arrives with an error, but a handler already queued when the timer is
    // cancelled does not. The link and state checks stop that one from failing a link that has
    // just connected.
    if (!ec && link == link_id_ &&
        (state_ == LinkState::kConnecting || state_ == LinkState::kChecking))
      ConnectFailed(link, stn::kErrConnect, "connect timed out");
  });

  // Through a proxy the link dials the proxy (its address, else its host
  // name) and opens a tunnel to the access host there.
  const bool via_proxy = has_proxy &&
                         (proxy.type == comm::kProxyHttp || proxy.type == comm::kProxySocks5) &&
                         proxy.port != 0 && !(proxy.ip.empty() && proxy.host.empty());
  // A proxy of another type, without a port or without any address is passed over, and the link
  // dials the access host directly.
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
        // The name may resolve to several endpoints; async_connect tries them in turn and reports
        // an error only when none accepts.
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

// The work never runs inside this call, even on a thread that is running io_, so a caller can
// finish its own changes first.
void LongLinkKit::Post(std::function<void()> work) {
  asio::post(io_, std::move(work));
}

// One round of a handshake: writes all the bytes, then reads exactly count bytes and passes them
// to next. On a failure next is not called; ConnectFailed ends the attempt instead.
void LongLinkKit::ProxyExchange(uint64_t link,
                                std::string bytes,
                                size_t count,
                                std::function<void(const std::string& reply)> next) {
  // asio does not copy the buffer, so the handler's share of it keeps the bytes alive until the
  // write completes.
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

// Completes with exactly count bytes or an error, so next may index the reply up to count - 1.
// Asking for more than the proxy's answer holds would swallow the first bytes of the tunnelled
// stream or wait for bytes that never come.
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
  // Connect sets via_proxy for these two types only, so whatever is not HTTP here is SOCKS5.
  if (proxy.type == comm::kProxyHttp)
    HttpConnectHandshake(link, proxy);
  else
    Socks5Handshake(link, proxy);
}

void LongLinkKit::HttpConnectHandshake(uint64_t link, const comm::ProxyInfo& proxy) {
  // The head grows over a chain of one-byte reads, each with its own handler, so they share it.
  // The first byte comes with the exchange, the others through HttpConnectHead.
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
  // An empty line ends the head. The size test must come first: with 3 bytes, size() - 4 would
  // wrap around to a huge position.
  if (head->size() >= 4 && head->compare(head->size() - 4, 4, "\r\n\r\n") == 0) {
    if (!proxy::HttpConnectAccepted(*head)) {
      ConnectFailed(link, stn::kErrConnect,
                    "proxy refused the tunnel: " + head->substr(0, head->find("\r\n")));
      return;
    }
    OnConnected(link);
    return;
  }
  // Bounds what a proxy can make the link store when it never sends the empty line.
  if (head->size() > 8192) {
    ConnectFailed(link, stn::kErrConnect, "proxy answer too long");
    return;
  }
  ProxyRead(link, 1,
            [this, link, head](const std::string& next) { HttpConnectHead(link, head, next); });
}

void LongLinkKit::Socks5Handshake(uint64_t link, const comm::ProxyInfo& proxy) {
  // Both parts are needed; with a username alone the greeting offers the method without
  // credentials.
  const bool with_credentials = !proxy.username.empty() && !proxy.password.empty();
  std::string credentials;
  // Built before the greeting, so credentials that do not fit fail the attempt before anything is
  // sent.
  if (with_credentials && !proxy::Socks5Credentials(proxy.username, proxy.password, credentials)) {
    ConnectFailed(link, stn::kErrConnect, "proxy credentials too long");
    return;
  }
  ProxyExchange(link, proxy::Socks5Greeting(with_credentials), 2,
                [this, link, with_credentials, credentials](const std::string& reply) {
                  // The greeting offers a single method, 2 for username and password or 0 for
                  // none, so any other choice in the reply is a refusal.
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
  // The reply's length depends on its address type, so the first four bytes are read alone:
  // version, result, a reserved byte and the type.
  ProxyExchange(link, request, 4, [this, link](const std::string& reply) {
    if (reply[0] != '\x05' || reply[1] != '\x00') {
      ConnectFailed(link, stn::kErrConnect,
                    "proxy refused the tunnel: " + std::to_string(static_cast<uint8_t>(reply[1])));
      return;
    }
    // The bound address that ends the reply: IPv4, a name, or IPv6, then the port.
    const uint8_t type = static_cast<uint8_t>(reply[3]);
    if (type == 3) {
      // A name is preceded by its length in one byte and followed by two port bytes: length 9
      // means 11 more bytes. The cast keeps lengths above 127 from turning negative.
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
    // 4 or 16 address bytes plus 2 for the port. The values are unused, but left unread they would
    // reach the frame unpacker.
    ProxyRead(link, type == 1 ? 6u : 18u, [this, link](const std::string&) { OnConnected(link); });
  });
}

// Reached from a direct connect or a finished handshake. Reading starts before the check, since
// the heartbeat's answer arrives through it.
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
    // Must precede the two calls below: TrySend sends tasks only in this state, and the heartbeat
    // timer's handler ignores any other.
    state_ = LinkState::kConnected;
    ReportStatus(stn::kLongLinkConnected);
    ArmHeartbeat();
    TrySend();
  }
}

// Ends an attempt that never became connected. Queued tasks are left for the next link, since
// TrySend sends none before kConnected.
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
  // Read before the state is reset, because it picks the status reported below: a link lost while
  // still in kChecking counts as a failed connect.
  bool was_connected = state_ == LinkState::kConnected;
  ZLOG_WARN("long link lost: %_", reason);
  ++link_id_;
  CloseSocket();
  state_ = LinkState::kIdle;
  if (link_hooks_.link_end_reason)
    link_hooks_.link_end_reason(reason);
  if (callback())
    callback()->OnLongLinkNetworkError(type, code, peer_ip_, peer_port_);
  // Only tasks already handed to the socket end here; unsent ones stay queued for the next link.
  EndSentTasks(type, code);
  ReportStatus(was_connected ? stn::kLongLinkDisconnected : stn::kLongLinkConnectFailed);
  if (flushing_)
    FinishDestroy();
  ScheduleReconnect();
}

// Leaves link_id_ and state_ to the caller. ConnectFailed and LinkLost raise link_id_ first, so
// the handlers aborted here find themselves stale.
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
  // The aborted write's handler returns on its stale link before clearing this flag. Left set, it
  // would keep TrySend from sending on the next link.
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
  // A new call replaces the pending wait. The old handler may already be queued without an error;
  // its outdated generation makes it return before it clears reconnect_pending_ for the newer
  // wait.
  const uint64_t generation = ++reconnect_generation_;
  reconnect_pending_ = true;
  reconnect_timer_.expires_after(std::chrono::milliseconds(delay_ms));
  reconnect_timer_.async_wait([this, generation](const boost::system::error_code& ec) {
    if (generation != reconnect_generation_)
      return;
    reconnect_pending_ = false;
    // Checked again, since the kit may have been destroyed or a link started during the delay.
    if (!ec && created_ && state_ == LinkState::kIdle)
      Connect();
  });
}

void LongLinkKit::CancelReconnect() {
  // Raised as well as cancelling the timer, because cancel cannot recall a handler that is already
  // queued.
  ++reconnect_generation_;
  reconnect_pending_ = false;
  reconnect_timer_.cancel();
}

}  // namespace base_chat
