// The page proxy's relay: opening the upstream connection, moving bytes both
// ways within the buffer bounds, ending connections.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>

#include "src/browser/page_proxy_credential.h"
#include "src/browser/page_proxy_head.h"
#include "src/browser/page_proxy_impl.h"

namespace Corvane {

using page_proxy::EqualsNoCase;

namespace {

// Reads errno, so it must directly follow the failed call. An interrupted call counts too and is
// left to a later round.
bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

// Connections to the same host:port share one look-up, so it may be cancelled only when |c| is its
// last waiter.
bool PageProxy::Impl::OthersWaitFor(const Connection* c) const {
  for (const auto& entry : connections_) {
    const Connection* other = entry.second.get();
    if (other != c && other->state == State::kResolving && other->target == c->target)
      return true;
  }
  return false;
}

// Frees |c|: erasing the map entry destroys the Connection, so callers must return without
// touching it again.
void PageProxy::Impl::Close(Connection* c) {
  // A look-up nobody waits for any more ends.
  if (c->state == State::kResolving && !OthersWaitFor(c))
    resolver_->Cancel(c->target);
  if (c->client >= 0)
    close(c->client);
  if (c->upstream >= 0)
    close(c->upstream);
  connections_.erase(c->id);
}

// Answers the client |code| and closes once the answer is out.
void PageProxy::Impl::Fail(Connection* c, int code, const char* reason) {
  // This must run before the state becomes kClosing. From then on |c| no longer counts as waiting,
  // and the later Close leaves the resolver alone.
  if (c->state == State::kResolving && !OthersWaitFor(c))
    resolver_->Cancel(c->target);
  if (c->upstream >= 0) {
    close(c->upstream);
    // Without the reset, Close would close this descriptor number a second time, when it may
    // already belong to another connection.
    c->upstream = -1;
  }
  c->to_client = code == 407 ? page_proxy::ProxyCredential::Challenge()
                             : page_proxy::ErrorAnswer(code, reason);
  c->state = State::kClosing;
  c->deadline = Clock::now() + std::chrono::milliseconds(limits_.head_timeout_ms);
}

void PageProxy::Impl::FlushClosing(Connection* c, short client_events) {
  if (client_events & (POLLERR | POLLHUP)) {
    Close(c);
    return;
  }
  const ssize_t n = send(c->client, c->to_client.data(), c->to_client.size(), MSG_NOSIGNAL);
  if (n > 0)
    c->to_client.erase(0, static_cast<std::size_t>(n));
  if (c->to_client.empty() || (n < 0 && !WouldBlock()))
    Close(c);
}

// Tries the addresses from |next_address| on until one connects or is under
// way; none left: 502.
void PageProxy::Impl::StartConnect(Connection* c) {
  const page_proxy::ResolvedAddresses& all = c->addresses;
  while (c->next_address < all.addresses.size()) {
    // Moves on before the attempt, so that a later call from OnConnectResult starts at the next
    // address. With three addresses, if 0 fails at once and 1 is under way, |next_address| is 2.
    const std::size_t i = c->next_address++;
    const sockaddr_storage& address = all.addresses[i];
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      continue;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), all.sizes[i]) == 0) {
      c->upstream = fd;
      OnTunnelOpen(c);
      return;
    }
    // The deadline is left as it is, so further addresses share the time already running.
    if (errno == EINPROGRESS) {
      c->upstream = fd;
      c->state = State::kConnecting;
      return;
    }
    close(fd);
  }
  Fail(c, 502, "Bad Gateway");
}

void PageProxy::Impl::OnConnectResult(Connection* c) {
  int error = 0;
  socklen_t size = sizeof(error);
  // A finished non-blocking connect leaves its outcome in SO_ERROR, 0 for success.
  if (getsockopt(c->upstream, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
    error = errno;
  if (error == 0) {
    OnTunnelOpen(c);
    return;
  }
  close(c->upstream);
  c->upstream = -1;
  StartConnect(c);
}

void PageProxy::Impl::OnTunnelOpen(Connection* c) {
  const int one = 1;
  setsockopt(c->upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(c->client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // Queued here, not sent: Pump sends it ahead of the upstream's bytes, which are appended behind
  // it. A plain http client gets its answer from the upstream instead.
  if (!c->plain_http)
    c->to_client = "HTTP/1.1 200 Connection established\r\n\r\n";
  c->state = State::kRelay;
  c->deadline = Clock::now() + std::chrono::milliseconds(limits_.idle_timeout_ms);
}

// Plain http: the response head gets "Connection: close" for the engine
// (the upstream closes after this one answer); the rest passes unchanged.
void PageProxy::Impl::TakeResponseBytes(Connection* c, const char* data, std::size_t size) {
  if (!c->plain_http || c->response_head_done) {
    c->to_client.append(data, size);
    return;
  }
  c->response_head.append(data, size);
  // Searching the whole collected text also finds an end mark split over two reads.
  const std::size_t end = c->response_head.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (c->response_head.size() > limits_.max_head_bytes) {
      // Not a head this proxy can read: pass it on as it came.
      c->to_client += c->response_head;
      c->response_head.clear();
      c->response_head_done = true;
    }
    return;
  }
  std::string head;
  std::size_t at = 0;
  bool first = true;
  // |end| is where the last header line's own "\r\n" begins, so the loop stops after that line.
  // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" |end| is 21 and |at| goes 0, 17, 23.
  while (at < end + 2) {
    const std::size_t line_end = c->response_head.find("\r\n", at);
    const std::string line = c->response_head.substr(at, line_end - at);
    at = line_end + 2;
    if (!first) {
      const std::string name = line.substr(0, line.find(':'));
      if (EqualsNoCase(name, "Connection") || EqualsNoCase(name, "Proxy-Connection") ||
          EqualsNoCase(name, "Keep-Alive")) {
        continue;
      }
    }
    first = false;
    head += line + "\r\n";
  }
  head += "Connection: close\r\nProxy-Connection: close\r\n\r\n";
  c->to_client += head + c->response_head.substr(end + 4);
  c->response_head.clear();
  c->response_head.shrink_to_fit();
  c->response_head_done = true;
}

// Moves what the two sockets allow between them; closes the connection when
// both ways are done or one fails.
void PageProxy::Impl::Pump(Connection* c, short client_events, short upstream_events) {
  const std::uint64_t id = c->id;
  bool moved = false;
  char buffer[16384];
  // Client -> upstream.
  if ((client_events & (POLLIN | POLLHUP | POLLERR)) && !c->client_eof) {
    // A full buffer stops the reading, which holds the sender back until the other side has taken
    // bytes. With 65536 allowed and 60000 waiting, the next read asks for 5536.
    while (c->to_upstream.size() < limits_.buffer_bytes) {
      const std::size_t room =
          std::min(sizeof(buffer), limits_.buffer_bytes - c->to_upstream.size());
      const ssize_t n = recv(c->client, buffer, room, 0);
      if (n > 0) {
        c->to_upstream.append(buffer, static_cast<std::size_t>(n));
        moved = true;
        continue;
      }
      // |room| is at least 1 here, so 0 means the client has ended its sending; the other
      // direction goes on.
      if (n == 0) {
        c->client_eof = true;
      } else if (!WouldBlock()) {
        Close(c);
        return;
      }
      break;
    }
  }
  // Upstream -> client.
  if ((upstream_events & (POLLIN | POLLHUP | POLLERR)) && !c->upstream_eof) {
    while (c->to_client.size() < limits_.buffer_bytes) {
      const std::size_t room = std::min(sizeof(buffer), limits_.buffer_bytes - c->to_client.size());
      const ssize_t n = recv(c->upstream, buffer, room, 0);
      if (n > 0) {
        TakeResponseBytes(c, buffer, static_cast<std::size_t>(n));
        moved = true;
        if (!c->response_head_done && c->response_head.size() > limits_.max_head_bytes)
          break;
        continue;
      }
      if (n == 0) {
        c->upstream_eof = true;
        // The upstream closed before its head was complete, so what came is passed on as it is.
        if (!c->response_head.empty()) {
          c->to_client += c->response_head;
          c->response_head.clear();
        }
      } else if (!WouldBlock()) {
        Close(c);
        return;
      }
      break;
    }
  }
  // Sends are tried without looking for POLLOUT, so bytes just read can go out in the same round;
  // an unsent rest stays queued.
  for (auto side : {std::make_pair(c->upstream, &c->to_upstream),
                    std::make_pair(c->client, &c->to_client)}) {
    std::string* pending = side.second;
    if (pending->empty())
      continue;
    const ssize_t n = send(side.first, pending->data(), pending->size(), MSG_NOSIGNAL);
    if (n > 0) {
      pending->erase(0, static_cast<std::size_t>(n));
      moved = true;
    } else if (n < 0 && !WouldBlock()) {
      Close(c);
      return;
    }
  }
  // The end of this direction is passed on only after its last byte is out, and the flag keeps
  // shutdown to a single call.
  if (c->client_eof && c->to_upstream.empty() && !c->upstream_write_shut) {
    shutdown(c->upstream, SHUT_WR);
    c->upstream_write_shut = true;
  }
  if (c->upstream_eof && c->to_client.empty() && !c->client_write_shut) {
    // A plain http answer is complete once its upstream closes.
    if (c->plain_http || c->client_eof) {
      Close(c);
      return;
    }
    shutdown(c->client, SHUT_WR);
    c->client_write_shut = true;
  }
  if (c->client_eof && c->upstream_eof && c->to_client.empty() && c->to_upstream.empty()) {
    Close(c);
    return;
  }
  // Only moved bytes extend the idle time; a wake-up without any does not.
  if (moved && Find(id))
    c->deadline = Clock::now() + std::chrono::milliseconds(limits_.idle_timeout_ms);
}

}  // namespace Corvane
