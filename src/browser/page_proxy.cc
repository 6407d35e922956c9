/*
 * Runs a proxy on the loopback interface that takes requests with the right credential and
 * connects them to their hosts, by an HttpDNS address where there is one. Start opens the
 * listeners and starts one thread, which repeats BuildPollSet, poll, Dispatch and ExpireDeadlines.
 * A connection moves from its head through look-up and connect to the relay, and its state decides
 * which events it waits for. Connections belong to that thread, and Stop touches them only after
 * joining it. The stop flag and the remembered HttpDNS results are shared with other threads, each
 * under its own mutex.
 */
#include "src/browser/page_proxy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "src/browser/page_proxy_head.h"
#include "src/browser/page_proxy_impl.h"
#include "src/httpdns/http_dns_url_mapper.h"
#include "src/logging/logging.h"

namespace Corvane {

using page_proxy::HostPortKey;
using page_proxy::StartsWithNoCase;

namespace {

// How many request URLs and host:port pairs the report look-up remembers.
constexpr std::size_t kMaxRemembered = 1024;

}  // namespace

// Lets the mapper rewrite |url| and takes the IPv4 address out of the result. Without a mapper, a
// mapping or a valid address the result is empty, which the proxy takes as "connect by name".
std::string HttpDNSAddressFor(HttpDNSUrlMapper* mapper, const std::string& url) {
  if (!mapper)
    return std::string();
  std::string new_url;
  std::string host;
  if (!mapper->GetIpUrl(std::string(), url, new_url, host) || host.empty())
    return std::string();
  const std::string address = HttpDNSUrlMapper::ExtractIpv4(new_url);
  in_addr parsed;
  // Only the form is checked; |parsed| is not used further.
  if (address.empty() || inet_pton(AF_INET, address.c_str(), &parsed) != 1)
    return std::string();
  return address;
}

PageProxy::Impl::Impl(AddressLookup lookup, Limits limits)
    : lookup_(std::move(lookup)), limits_(std::move(limits)) {}

// Everything is opened before the thread starts, so the thread finds the listeners, the wake fd
// and the resolver complete without a lock. A failure comes back as a code with the sockets opened
// so far closed again.
int PageProxy::Impl::Start(std::size_t listen_ports) {
  if (running_)
    return kAlreadyStarted;
  if (listen_ports < 1 || listen_ports > kMaxListenPorts)
    return kBadPortCount;
  if (!credential_.Make())
    return kNoRandom;
  const auto close_all = [this] {
    for (int fd : listeners_)
      close(fd);
    listeners_.clear();
    ports_.clear();
    if (wake_fd_ >= 0)
      close(wake_fd_);
    wake_fd_ = -1;
  };
  for (std::size_t i = 0; i < listen_ports; ++i) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
      close_all();
      return kListenFailed;
    }
    listeners_.push_back(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The port in |address| is 0, so the system picks a free one; getsockname then writes the
    // chosen port back into the same structure.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 128) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      close_all();
      return kListenFailed;
    }
    ports_.push_back(ntohs(address.sin_port));
  }
  // Non-blocking like the listeners, so that the read in Dispatch can never hold up the poll
  // thread.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    close_all();
    return kListenFailed;
  }
  page_proxy::ProxyResolver::Config names;
  names.max_lookups = limits_.max_pending_lookups;
  names.name_server = limits_.name_server;
  names.try_timeout_ms = limits_.lookup_try_timeout_ms;
  resolver_ = std::make_unique<page_proxy::ProxyResolver>(names);
  // Both flags are set before the thread exists: Run looks at stopping_ first and would return at
  // once if it were still true.
  stopping_ = false;
  running_ = true;
  // std::thread reports a failed start by throwing; here that becomes a code, after the resolver
  // and the sockets are released.
  try {
    poller_ = std::thread(&Impl::Run, this);
  } catch (...) {
    resolver_.reset();
    close_all();
    running_ = false;
    return kThreadFailed;
  }
  return kOk;
}

// A second call returns at once, so the destructor may follow an explicit Stop. The lookup
// callback runs on the poll thread and must not call this, since the thread would then join
// itself.
void PageProxy::Impl::Stop() {
  if (!running_)
    return;
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
  }
  // Makes the wake fd readable, so poll returns now. Without it the thread would sleep until its
  // next deadline, which can be about 60 seconds away.
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof(one)) < 0) {
    // The counter is far from full; the poll loop also checks the flag.
  }
  // Once the thread has ended, nothing else uses the connections, the resolver or the wake fd, so
  // all of them can be released below without a lock. Closing them earlier would pull descriptors
  // from under a running poll.
  if (poller_.joinable())
    poller_.join();
  // Ends the running look-ups at once: nothing waits for a name server.
  resolver_.reset();
  for (auto& entry : connections_) {
    Connection* c = entry.second.get();
    if (c->client >= 0)
      close(c->client);
    if (c->upstream >= 0)
      close(c->upstream);
  }
  connections_.clear();
  for (int fd : listeners_)
    close(fd);
  listeners_.clear();
  close(wake_fd_);
  wake_fd_ = -1;
  running_ = false;
}

// The poll set holds ids rather than pointers: a connection may go between poll and its turn, and
// its descriptor number may already belong to another socket. An id comes from a rising counter
// and then simply is not found.
PageProxy::Impl::Connection* PageProxy::Impl::Find(std::uint64_t id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

// The three vectors run in parallel: the same index gives the descriptor, the connection it
// belongs to and its side.
void PageProxy::Impl::PollSet::Add(int fd, short events, std::uint64_t owner, bool upstream) {
  fds.push_back({fd, events, 0});
  owners.push_back(owner);
  is_upstream.push_back(upstream);
}

void PageProxy::Impl::Run() {
  PollSet set;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(stop_mutex_);
      if (stopping_)
        return;
    }
    const Clock::time_point next_deadline = BuildPollSet(&set);
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - Clock::now());
    // The cast to milliseconds cuts off the fraction, so 1 is added: 12.7 ms left becomes 13, and
    // 0.4 ms becomes 1 instead of a zero timeout that would spin until the deadline. A deadline
    // already past also gives 1.
    const int timeout = static_cast<int>(std::max<std::int64_t>(0, wait.count()) + 1);
    const int ready = poll(set.fds.data(), set.fds.size(), timeout);
    // After an interrupted poll the entries made by Add still have revents 0, so the round goes on
    // to the deadlines without socket events.
    if (ready < 0 && errno != EINTR) {
      LOG(ERROR) << "[PageProxy] poll failed, errno = " << errno;
      return;
    }
    Dispatch(set);
    ExpireDeadlines();
  }
}

// The wake fd first, then every listener, the look-ups' sockets, then each
// connection's sockets with what it waits for; the earliest deadline.
PageProxy::Impl::Clock::time_point PageProxy::Impl::BuildPollSet(PollSet* set) {
  set->fds.clear();
  set->owners.clear();
  set->is_upstream.clear();
  set->Add(wake_fd_, POLLIN, 0, false);
  // The longest sleep when no connection, look-up or pause asks for an earlier wake-up.
  Clock::time_point next_deadline = Clock::now() + std::chrono::seconds(60);
  const bool accepting = Clock::now() >= accept_paused_until_;
  // While accepting is paused the listeners stay in the set but ask for nothing, so a waiting
  // client does not wake the loop; the pause's end becomes the deadline instead.
  for (int listener : listeners_)
    set->Add(listener, static_cast<short>(accepting ? POLLIN : 0), 0, false);
  if (!accepting)
    next_deadline = accept_paused_until_;
  set->first_lookup = set->fds.size();
  resolver_->AddSockets(&set->fds, &next_deadline);
  set->lookup_sockets = set->fds.size() - set->first_lookup;
  // The resolver adds to |fds| only. The other two vectors are filled up to the same length here;
  // otherwise the connections added below would be matched with the wrong owners.
  set->owners.resize(set->fds.size(), 0);
  set->is_upstream.resize(set->fds.size(), false);
  for (auto& entry : connections_) {
    Connection* c = entry.second.get();
    next_deadline = std::min(next_deadline, c->deadline);
    short client_events = 0;
    short upstream_events = 0;
    switch (c->state) {
      case State::kHead:
        client_events = POLLIN;
        break;
      case State::kResolving:
        // Only whether the client goes: a client that closes (or shuts its
        // side, which the engine never does to a request waiting for its
        // connection) no longer waits, and its look-up may end at once.
        // Bytes it sends meanwhile wait in the socket.
        client_events = POLLRDHUP;
        break;
      case State::kConnecting:
        upstream_events = POLLOUT;
        break;
      case State::kRelay:
        // Each side is read only while the buffer towards the other side is below its limit. A
        // slow receiver thus stops the reading from its sender, and memory per connection stays
        // bounded.
        if (!c->client_eof && c->to_upstream.size() < limits_.buffer_bytes)
          client_events |= POLLIN;
        if (!c->to_client.empty())
          client_events |= POLLOUT;
        if (!c->upstream_eof && c->to_client.size() < limits_.buffer_bytes &&
            c->response_head.size() <= limits_.max_head_bytes)
          upstream_events |= POLLIN;
        if (!c->to_upstream.empty())
          upstream_events |= POLLOUT;
        break;
      case State::kClosing:
        client_events = POLLOUT;
        break;
    }
    // A socket with nothing to wait for stays out: poll would report its
    // hang-up again and again.
    if (client_events)
      set->Add(c->client, client_events, c->id, false);
    if (c->upstream >= 0 && upstream_events)
      set->Add(c->upstream, upstream_events, c->id, true);
  }
  return next_deadline;
}

void PageProxy::Impl::Dispatch(const PollSet& set) {
  // Reading resets the counter; left as it is, it would make every following poll return at once.
  if (set.fds[0].revents & POLLIN) {
    std::uint64_t count = 0;
    if (read(wake_fd_, &count, sizeof(count)) < 0) {
      // Non-blocking: nothing to read is fine.
    }
  }
  // Index 0 is the wake fd and the listeners follow. With two listeners they are 1 and 2 and
  // first_lookup is 3.
  for (std::size_t i = 1; i < set.first_lookup; ++i) {
    if (set.fds[i].revents & POLLIN)
      Accept(set.fds[i].fd);
  }
  // Events per connection: client and upstream together.
  std::map<std::uint64_t, std::pair<short, short>> events;
  // With first_lookup 3 and four look-up sockets, the connections start at index 7.
  const std::size_t first_connection = set.first_lookup + set.lookup_sockets;
  for (std::size_t i = first_connection; i < set.fds.size(); ++i) {
    if (!set.fds[i].revents)
      continue;
    // A relaying connection can be in the set twice, once per socket. Merging the two lets Pump
    // see both sides in a single call.
    auto& both = events[set.owners[i]];
    (set.is_upstream[i] ? both.second : both.first) |= set.fds[i].revents;
  }
  for (const auto& entry : events) {
    Connection* c = Find(entry.first);
    // Accept above may have closed this connection to make room for a new one.
    if (!c)
      continue;
    const short client_events = entry.second.first;
    const short upstream_events = entry.second.second;
    switch (c->state) {
      case State::kHead:
        ReadHead(c);
        break;
      case State::kResolving:
        // poll reports POLLHUP and POLLERR without being asked for them.
        if (client_events & (POLLRDHUP | POLLHUP | POLLERR))
          Close(c);
        break;
      case State::kConnecting:
        if (upstream_events)
          OnConnectResult(c);
        break;
      case State::kRelay:
        Pump(c, client_events, upstream_events);
        break;
      case State::kClosing:
        FlushClosing(c, client_events);
        break;
    }
  }
  // After the connections: a look-up whose last waiter just went sends
  // nothing more, and one started by a head just read may have its answer.
  TakeLookupResults(set);
}

void PageProxy::Impl::ExpireDeadlines() {
  const Clock::time_point now = Clock::now();
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection* c = it->second.get();
    // Moved on before the entry is handled, because Fail or Close below may remove it and with it
    // the iterator.
    ++it;
    if (c->deadline > now)
      continue;
    // In these two states a client with an accepted request is waiting, so it gets an answer. In
    // the others the connection is closed without one.
    if (c->state == State::kResolving || c->state == State::kConnecting) {
      LOG(WARNING) << "[PageProxy] connecting to " << c->target << " timed out";
      Fail(c, 504, "Gateway Timeout");
    } else {
      Close(c);
    }
  }
}

// Takes everything waiting in the backlog, until accept4 fails; with an empty backlog that is
// EAGAIN, since the listener does not block.
void PageProxy::Impl::Accept(int listener) {
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      // Out of descriptors or memory: the waiting connection stays in the
      // backlog, and polling the listener now would only spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        accept_paused_until_ = Clock::now() + std::chrono::milliseconds(100);
      return;
    }
    if (connections_.size() >= limits_.max_connections) {
      // Full: the oldest connection still without an authorised request
      // makes room, so that idle strangers cannot lock the engine out.
      Connection* oldest = nullptr;
      // Ids rise with every accept and the first match is taken, so this finds the oldest only as
      // long as connections_ is walked in the order of its ids.
      for (auto& entry : connections_) {
        if (entry.second->state == State::kHead) {
          oldest = entry.second.get();
          break;
        }
      }
      // Every connection is already past its head, so the new one is turned away and the loop goes
      // on with the backlog.
      if (!oldest) {
        close(client);
        continue;
      }
      Close(oldest);
    }
    auto c = std::make_unique<Connection>();
    c->id = next_id_++;
    c->client = client;
    // A client that sends no complete head in this time is closed by ExpireDeadlines.
    c->deadline = Clock::now() + std::chrono::milliseconds(limits_.head_timeout_ms);
    connections_[c->id] = std::move(c);
  }
}

void PageProxy::Impl::ReadHead(Connection* c) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(c->client, buffer, sizeof(buffer), 0);
    // The client closed its side before the head was complete, so there is no request to answer.
    if (n == 0) {
      Close(c);
      return;
    }
    if (n < 0) {
      // Nothing more for now: the part read so far stays in |head|, and poll reports the socket
      // again when the rest arrives.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return;
      Close(c);
      return;
    }
    c->head.append(buffer, static_cast<std::size_t>(n));
    // The whole head is searched, not just the new bytes, since the blank line may be split
    // between two reads.
    if (c->head.find("\r\n\r\n") != std::string::npos) {
      OnHead(c);
      return;
    }
    if (c->head.size() > limits_.max_head_bytes) {
      Fail(c, 431, "Request Header Fields Too Large");
      return;
    }
  }
}

void PageProxy::Impl::OnHead(Connection* c) {
  const std::size_t end = c->head.find("\r\n\r\n") + 4;
  // ReadHead looks for the blank line before it tests the size, so a head that is too long can get
  // here. The four bytes of the blank line are not counted: with a limit of 1000, an |end| of 1004
  // still passes.
  if (end > limits_.max_head_bytes + 4) {
    Fail(c, 431, "Request Header Fields Too Large");
    return;
  }
  page_proxy::RequestHead request;
  if (!page_proxy::ParseHead(c->head.substr(0, end), &request)) {
    Fail(c, 400, "Bad Request");
    return;
  }
  // Comes before the target is read, so that a client without the credential cannot start a
  // look-up or a connection.
  if (!credential_.Accepts(request.Header("Proxy-Authorization"))) {
    Fail(c, 407, "Proxy Authentication Required");
    return;
  }
  page_proxy::RequestTarget target;
  if (!page_proxy::ReadTarget(request, &target)) {
    Fail(c, 400, "Bad Request");
    return;
  }
  c->plain_http = target.plain_http;
  // The same form of key serves the resolver, Remember and UsedHttpDNS; they have to agree on it,
  // including the brackets around an IPv6 host.
  c->target = HostPortKey(target.ipv6 ? "[" + target.host + "]" : target.host, target.port);
  // The request body (or the first bytes of a tunnel) that came with the head.
  c->to_upstream = target.upstream_head + c->head.substr(end);
  c->head.clear();
  c->head.shrink_to_fit();

  // Plain http shows its headers: a page that asks to keep its URL
  // ("disable-httpdns") connects to the host by name.
  const bool may_use_httpdns = !c->plain_http || request.Header("disable-httpdns").empty();
  std::string address;
  if (may_use_httpdns && lookup_ && !target.ipv6) {
    // Only scheme, host and port go into the look-up, for plain http as for a tunnel, which does
    // not show the proxy its path.
    const std::string origin = (c->plain_http ? "http://" : "https://") + target.host + ":" +
                               std::to_string(target.port) + "/";
    // Runs on the poll thread, so all other connections wait for as long as the callback takes.
    address = lookup_(origin);
    in_addr parsed;
    // Anything but an IPv4 address is dropped, and the connection goes by host name as if there
    // had been no HttpDNS answer.
    if (!address.empty() && inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
      LOG(WARNING) << "[PageProxy] HttpDNS gave no address for " << target.host << ": "
                   << address;
      address.clear();
    }
  }
  // Noted before connecting, so a request that then fails is remembered too. A tunnel has no URL
  // to note, only its host and port.
  Remember(c->plain_http ? target.url : std::string(), c->target, !address.empty());
  // Set before the look-up, so the time spent waiting for a name counts towards the connect
  // timeout.
  c->deadline = Clock::now() + std::chrono::milliseconds(limits_.connect_timeout_ms);
  c->addresses = page_proxy::AddressesOf({address.empty() ? target.host : address}, target.port);
  // A numeric address needs no look-up and connects at once; a host name leaves the list empty and
  // goes to the resolver.
  if (!c->addresses.addresses.empty()) {
    StartConnect(c);
    return;
  }
  // If the resolver does not take the request, the client hears so at once instead of waiting for
  // its deadline.
  if (!resolver_->Request(c->target, target.host, target.port)) {
    Fail(c, 503, "Service Unavailable");
    return;
  }
  c->state = State::kResolving;
}

// Every connection waiting for a look-up that answered goes on with its
// addresses.
void PageProxy::Impl::TakeLookupResults(const PollSet& set) {
  for (auto& result : resolver_->Process(set.fds.data() + set.first_lookup, set.lookup_sockets)) {
    // Collected first, because Fail and StartConnect may change connections_ while it would still
    // be walked. Several connections to one target can wait for the same answer.
    std::vector<Connection*> waiting;
    for (auto& entry : connections_) {
      Connection* c = entry.second.get();
      if (c->state == State::kResolving && c->target == result.first)
        waiting.push_back(c);
    }
    for (Connection* c : waiting) {
      if (result.second.addresses.empty()) {
        // The look-up has ended: Fail has nothing to abandon.
        c->state = State::kConnecting;
        Fail(c, 502, "Bad Gateway");
        continue;
      }
      c->addresses = result.second;
      StartConnect(c);
    }
  }
}

void PageProxy::Impl::Remember(const std::string& url, const std::string& host_port, bool used) {
  // The poll thread writes these tables while UsedHttpDNS may read them from another thread.
  std::lock_guard<std::mutex> lock(memory_mutex_);
  const auto remember = [used](std::map<std::string, bool>* table, std::deque<std::string>* order,
                               const std::string& key) {
    // A known key gets the newest result but keeps its place in |order|, so what is dropped first
    // is the entry added first, not the one unused for longest.
    auto found = table->find(key);
    if (found != table->end()) {
      found->second = used;
      return;
    }
    // Table and order lose the same key together, which keeps both at 1024 entries at most.
    if (order->size() >= kMaxRemembered) {
      table->erase(order->front());
      order->pop_front();
    }
    (*table)[key] = used;
    order->push_back(key);
  };
  if (!url.empty())
    remember(&used_by_url_, &url_order_, url);
  remember(&used_by_host_, &host_order_, host_port);
}

bool PageProxy::Impl::UsedHttpDNS(const std::string& url) const {
  std::string key = url;
  // A browser keeps the fragment to itself, so the URL noted from a request has none.
  const std::size_t fragment = key.find('#');
  if (fragment != std::string::npos)
    key.erase(fragment);
  struct Scheme {
    const char* prefix;
    int default_port;
  } const kSchemes[] = {{"http://", 80}, {"https://", 443}, {"ws://", 80}, {"wss://", 443}};
  const Scheme* scheme = nullptr;
  for (const Scheme& candidate : kSchemes) {
    if (StartsWithNoCase(key, candidate.prefix)) {
      scheme = &candidate;
      break;
    }
  }
  if (!scheme)
    return false;
  std::lock_guard<std::mutex> lock(memory_mutex_);
  // Full URLs are noted for plain http only. There the exact URL decides first, since one page may
  // have asked for "disable-httpdns" and another on the same host not; otherwise the host's last
  // result is taken.
  if (scheme == &kSchemes[0]) {
    auto found = used_by_url_.find(key);
    if (found != used_by_url_.end())
      return found->second;
  }
  const std::string rest = key.substr(strlen(scheme->prefix));
  // For "example.com/a?b" this is "example.com", which with the default port of https becomes the
  // key for port 443. Without a path or query the whole rest is taken.
  const std::string authority = rest.substr(0, rest.find_first_of("/?"));
  std::string host;
  int port = 0;
  bool ipv6 = false;
  if (!page_proxy::SplitAuthority(authority, scheme->default_port, &host, &port, &ipv6))
    return false;
  auto found = used_by_host_.find(HostPortKey(ipv6 ? "[" + host + "]" : host, port));
  // A host that was never requested, or whose entry has been dropped, reads as not used.
  return found != used_by_host_.end() && found->second;
}

PageProxy::PageProxy(AddressLookup lookup) : PageProxy(std::move(lookup), Limits()) {}

PageProxy::PageProxy(AddressLookup lookup, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(lookup), std::move(limits))) {}

// The poll thread works on |impl_|, so it has to be joined before that goes; destroying a
// std::thread that is still joinable would end the process.
PageProxy::~PageProxy() {
  Stop();
}

int PageProxy::Start(std::size_t listen_ports) {
  return impl_->Start(listen_ports);
}

void PageProxy::Stop() {
  impl_->Stop();
}

// The first listener's port, or 0 before a successful Start.
std::uint16_t PageProxy::port() const {
  return impl_->ports_.empty() ? 0 : impl_->ports_[0];
}

const std::vector<std::uint16_t>& PageProxy::ports() const {
  return impl_->ports_;
}

const std::string& PageProxy::user() const {
  return impl_->credential_.user();
}

const std::string& PageProxy::password() const {
  return impl_->credential_.password();
}

bool PageProxy::UsedHttpDNS(const std::string& url) const {
  return impl_->UsedHttpDNS(url);
}

}  // namespace Corvane
