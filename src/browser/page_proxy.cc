#include "src/browser/page_proxy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "src/httpdns/http_dns_url_mapper.h"
#include "src/logging/logging.h"

namespace Corvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRealm[] = "zarn";
// How many request URLs and host:port pairs the report look-up remembers.
constexpr std::size_t kMaxRemembered = 1024;
constexpr std::size_t kMaxHostLength = 253;

bool EqualsNoCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
    ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
    --end;
  return text.substr(begin, end - begin);
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Compares without leaking through time how much of |offered| matched.
bool SameSecret(const std::string& offered, const std::string& expected) {
  unsigned char difference = offered.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char c = i < offered.size() ? offered[i] : 0;
    difference |= static_cast<unsigned char>(c ^ expected[i]);
  }
  return difference == 0;
}

bool RandomHex(std::size_t bytes, std::string* out) {
  std::vector<unsigned char> buffer(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    const ssize_t n = getrandom(buffer.data() + filled, bytes - filled, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    filled += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  out->clear();
  for (unsigned char b : buffer) {
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 15]);
  }
  return true;
}

bool ValidHostName(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostLength)
    return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

// "host:port" or "[v6]:port" into its parts; the brackets stay off |host|.
bool SplitAuthority(const std::string& authority,
                    int default_port,
                    std::string* host,
                    int* port,
                    bool* ipv6) {
  std::string port_text;
  *ipv6 = false;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos)
      return false;
    *host = authority.substr(1, close - 1);
    *ipv6 = true;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':')
        return false;
      port_text = authority.substr(close + 2);
    }
    in6_addr address;
    if (inet_pton(AF_INET6, host->c_str(), &address) != 1)
      return false;
  } else {
    const std::size_t colon = authority.rfind(':');
    *host = authority.substr(0, colon);
    if (colon != std::string::npos)
      port_text = authority.substr(colon + 1);
    if (!ValidHostName(*host))
      return false;
  }
  if (port_text.empty()) {
    if (default_port <= 0)
      return false;
    *port = default_port;
    return true;
  }
  if (port_text.size() > 5)
    return false;
  int value = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535)
    return false;
  *port = value;
  return true;
}

std::string HostPortKey(std::string host, int port) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return host + ":" + std::to_string(port);
}

std::string ErrorAnswer(int code, const char* reason) {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason +
         "\r\nContent-Length: 0\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n";
}

struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string Header(const char* name) const {
    for (const auto& header : headers) {
      if (EqualsNoCase(header.first, name))
        return header.second;
    }
    return std::string();
  }
};

// Request line and headers of |head| (which ends with the empty line).
bool ParseHead(const std::string& head, RequestHead* out) {
  std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  if (first == std::string::npos || last == first)
    return false;
  out->method = line.substr(0, first);
  out->target = line.substr(first + 1, last - first - 1);
  if (!StartsWithNoCase(line.substr(last + 1), "HTTP/1.") || out->method.empty() ||
      out->target.empty() || out->target.find(' ') != std::string::npos) {
    return false;
  }
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at)
      break;
    const std::string header = head.substr(at, end - at);
    const std::size_t colon = header.find(':');
    if (colon == std::string::npos || colon == 0)
      return false;
    out->headers.emplace_back(header.substr(0, colon), Trim(header.substr(colon + 1)));
    at = end + 2;
  }
  return true;
}

}  // namespace

std::string HttpDNSAddressFor(HttpDNSUrlMapper* mapper, const std::string& url) {
  if (!mapper)
    return std::string();
  std::string new_url;
  std::string host;
  if (!mapper->GetIpUrl(std::string(), url, new_url, host) || host.empty())
    return std::string();
  const std::string address = HttpDNSUrlMapper::ExtractIpv4(new_url);
  in_addr parsed;
  if (address.empty() || inet_pton(AF_INET, address.c_str(), &parsed) != 1)
    return std::string();
  return address;
}

class PageProxy::Impl {
 public:
  Impl(AddressLookup lookup, Limits limits) : lookup_(std::move(lookup)), limits_(limits) {}
  ~Impl() { Stop(); }

  int Start();
  void Stop();
  bool UsedHttpDNS(const std::string& url) const;

  std::uint16_t port_ = 0;
  std::string user_;
  std::string password_;

 private:
  enum class State { kHead, kResolving, kConnecting, kRelay, kClosing };

  struct Connection {
    std::uint64_t id = 0;
    int client = -1;
    int upstream = -1;
    State state = State::kHead;
    Clock::time_point deadline;
    std::string head;         // client bytes until the tunnel opens
    std::string to_upstream;  // bytes waiting for the upstream
    std::string to_client;    // bytes waiting for the client
    // Plain http: the upstream's bytes until the response head ends.
    std::string response_head;
    bool plain_http = false;
    bool response_head_done = false;
    bool client_eof = false;
    bool upstream_eof = false;
    bool upstream_write_shut = false;
    bool client_write_shut = false;
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> address_sizes;
    std::size_t next_address = 0;
    std::string target;  // "host:port", for the log
  };

  struct Lookup {
    std::uint64_t id;
    std::string host;
    int port;
  };
  struct LookupResult {
    std::uint64_t id;
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> sizes;
  };

  void Run();
  void ResolverLoop();
  void Accept();
  void Close(Connection* c);
  void Fail(Connection* c, int code, const char* reason);
  void ReadHead(Connection* c);
  void OnHead(Connection* c);
  void StartConnect(Connection* c);
  void OnConnectResult(Connection* c);
  void OnTunnelOpen(Connection* c);
  void Pump(Connection* c, short client_events, short upstream_events);
  void TakeResponseBytes(Connection* c, const char* data, std::size_t size);
  void TakeLookupResults();
  void Remember(const std::string& url, const std::string& host_port, bool used);
  Connection* Find(std::uint64_t id);

  const AddressLookup lookup_;
  const Limits limits_;
  int listener_ = -1;
  int wake_fd_ = -1;
  bool running_ = false;
  std::thread poller_;
  std::vector<std::thread> resolvers_;

  // Poll thread only.
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::uint64_t next_id_ = 1;
  Clock::time_point accept_paused_until_;

  std::mutex lookup_mutex_;
  std::condition_variable lookup_cv_;
  bool stopping_ = false;  // guarded by lookup_mutex_
  std::deque<Lookup> lookups_;
  std::vector<LookupResult> lookup_results_;

  mutable std::mutex memory_mutex_;
  std::map<std::string, bool> used_by_url_;
  std::deque<std::string> url_order_;
  std::map<std::string, bool> used_by_host_;
  std::deque<std::string> host_order_;
};

int PageProxy::Impl::Start() {
  if (running_)
    return kAlreadyStarted;
  if (!RandomHex(16, &password_))
    return kNoRandom;
  user_ = "zarn";
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0)
    return kListenFailed;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 128) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(listener_);
    listener_ = -1;
    return kListenFailed;
  }
  port_ = ntohs(address.sin_port);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    close(listener_);
    listener_ = -1;
    return kListenFailed;
  }
  {
    std::lock_guard<std::mutex> lock(lookup_mutex_);
    stopping_ = false;
  }
  running_ = true;
  // A thread that cannot start leaves the proxy stopped, never the process.
  try {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.resolver_threads); ++i)
      resolvers_.emplace_back([this] { ResolverLoop(); });
    poller_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    Stop();
    return kThreadFailed;
  }
  return kOk;
}

void PageProxy::Impl::Stop() {
  if (!running_)
    return;
  {
    std::lock_guard<std::mutex> lock(lookup_mutex_);
    stopping_ = true;
  }
  lookup_cv_.notify_all();
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof(one)) < 0) {
    // The counter is far from full; the poll loop also checks the flag.
  }
  if (poller_.joinable())
    poller_.join();
  for (std::thread& resolver : resolvers_)
    resolver.join();
  resolvers_.clear();
  for (auto& entry : connections_) {
    Connection* c = entry.second.get();
    if (c->client >= 0)
      close(c->client);
    if (c->upstream >= 0)
      close(c->upstream);
  }
  connections_.clear();
  lookups_.clear();
  lookup_results_.clear();
  close(listener_);
  close(wake_fd_);
  listener_ = -1;
  wake_fd_ = -1;
  running_ = false;
}

void PageProxy::Impl::ResolverLoop() {
  for (;;) {
    Lookup lookup;
    {
      std::unique_lock<std::mutex> lock(lookup_mutex_);
      lookup_cv_.wait(lock, [this] { return stopping_ || !lookups_.empty(); });
      if (stopping_)
        return;
      lookup = lookups_.front();
      lookups_.pop_front();
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    LookupResult result;
    result.id = lookup.id;
    const std::string service = std::to_string(lookup.port);
    if (getaddrinfo(lookup.host.c_str(), service.c_str(), &hints, &found) == 0) {
      for (addrinfo* at = found; at && result.addresses.size() < 8; at = at->ai_next) {
        if (at->ai_addrlen > sizeof(sockaddr_storage))
          continue;
        sockaddr_storage address{};
        memcpy(&address, at->ai_addr, at->ai_addrlen);
        result.addresses.push_back(address);
        result.sizes.push_back(at->ai_addrlen);
      }
      freeaddrinfo(found);
    }
    {
      std::lock_guard<std::mutex> lock(lookup_mutex_);
      if (stopping_)
        return;
      lookup_results_.push_back(std::move(result));
    }
    const std::uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof(one)) < 0) {
      // Only a full counter fails, and the loop then wakes anyway.
    }
  }
}

PageProxy::Impl::Connection* PageProxy::Impl::Find(std::uint64_t id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

void PageProxy::Impl::Close(Connection* c) {
  if (c->client >= 0)
    close(c->client);
  if (c->upstream >= 0)
    close(c->upstream);
  connections_.erase(c->id);
}

// Answers the client |code| and closes once the answer is out.
void PageProxy::Impl::Fail(Connection* c, int code, const char* reason) {
  if (c->upstream >= 0) {
    close(c->upstream);
    c->upstream = -1;
  }
  c->to_client = ErrorAnswer(code, reason);
  if (code == 407) {
    c->to_client = std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") +
                   "Proxy-Authenticate: Basic realm=\"" + kRealm + "\"\r\n" +
                   "Content-Length: 0\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n";
  }
  c->state = State::kClosing;
  c->deadline = Clock::now() + std::chrono::milliseconds(limits_.head_timeout_ms);
}

void PageProxy::Impl::Accept() {
  for (;;) {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
      for (auto& entry : connections_) {
        if (entry.second->state == State::kHead) {
          oldest = entry.second.get();
          break;
        }
      }
      if (!oldest) {
        close(client);
        continue;
      }
      Close(oldest);
    }
    auto c = std::make_unique<Connection>();
    c->id = next_id_++;
    c->client = client;
    c->deadline = Clock::now() + std::chrono::milliseconds(limits_.head_timeout_ms);
    connections_[c->id] = std::move(c);
  }
}

void PageProxy::Impl::ReadHead(Connection* c) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(c->client, buffer, sizeof(buffer), 0);
    if (n == 0) {
      Close(c);
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return;
      Close(c);
      return;
    }
    c->head.append(buffer, static_cast<std::size_t>(n));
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
  if (end > limits_.max_head_bytes + 4) {
    Fail(c, 431, "Request Header Fields Too Large");
    return;
  }
  RequestHead request;
  if (!ParseHead(c->head.substr(0, end), &request)) {
    Fail(c, 400, "Bad Request");
    return;
  }
  const std::string authorization = request.Header("Proxy-Authorization");
  if (!StartsWithNoCase(authorization, "Basic ") ||
      !SameSecret(Trim(authorization.substr(6)), Base64(user_ + ":" + password_))) {
    Fail(c, 407, "Proxy Authentication Required");
    return;
  }
  std::string host;
  int port = 0;
  bool ipv6 = false;
  std::string url;
  std::string upstream_head;
  if (EqualsNoCase(request.method, "CONNECT")) {
    if (!SplitAuthority(request.target, 0, &host, &port, &ipv6)) {
      Fail(c, 400, "Bad Request");
      return;
    }
    url = std::string("https://") + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) +
          "/";
  } else {
    if (!StartsWithNoCase(request.target, "http://")) {
      Fail(c, 400, "Bad Request");
      return;
    }
    const std::string rest = request.target.substr(7);
    const std::size_t path_at = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, path_at);
    if (authority.find('@') != std::string::npos ||
        !SplitAuthority(authority, 80, &host, &port, &ipv6)) {
      Fail(c, 400, "Bad Request");
      return;
    }
    std::string path = path_at == std::string::npos ? "/" : rest.substr(path_at);
    if (path[0] != '/')
      path = "/" + path;
    const std::size_t fragment = path.find('#');
    if (fragment != std::string::npos)
      path.erase(fragment);
    c->plain_http = true;
    url = request.target;
    // One request per connection: the upstream closes after its answer, and
    // the engine is told so, so that it never sends the next request (maybe
    // for another host) through this upstream.
    upstream_head = request.method + " " + path + " HTTP/1.1\r\n";
    for (const auto& header : request.headers) {
      if (EqualsNoCase(header.first, "Proxy-Authorization") ||
          EqualsNoCase(header.first, "Proxy-Connection") ||
          EqualsNoCase(header.first, "Connection") || EqualsNoCase(header.first, "Keep-Alive")) {
        continue;
      }
      upstream_head += header.first + ": " + header.second + "\r\n";
    }
    upstream_head += "Connection: close\r\n\r\n";
  }
  c->target = HostPortKey(ipv6 ? "[" + host + "]" : host, port);
  // The request body (or the first bytes of a tunnel) that came with the head.
  c->to_upstream = upstream_head + c->head.substr(end);
  c->head.clear();
  c->head.shrink_to_fit();

  // Plain http shows its headers: a page that asks to keep its URL
  // ("disable-httpdns") connects to the host by name.
  const bool may_use_httpdns = !c->plain_http || request.Header("disable-httpdns").empty();
  std::string address;
  if (may_use_httpdns && lookup_ && !ipv6) {
    const std::string origin =
        (c->plain_http ? "http://" : "https://") + host + ":" + std::to_string(port) + "/";
    address = lookup_(origin);
    in_addr parsed;
    if (!address.empty() && inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
      LOG(WARNING) << "[PageProxy] HttpDNS gave no address for " << host << ": " << address;
      address.clear();
    }
  }
  Remember(c->plain_http ? url : std::string(), c->target, !address.empty());
  c->deadline = Clock::now() + std::chrono::milliseconds(limits_.connect_timeout_ms);
  const std::string literal = address.empty() ? host : address;
  sockaddr_storage storage{};
  if (inet_pton(AF_INET, literal.c_str(), &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) ==
      1) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    c->addresses.push_back(storage);
    c->address_sizes.push_back(sizeof(sockaddr_in));
  } else if (inet_pton(AF_INET6, literal.c_str(),
                       &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr) == 1) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    c->addresses.push_back(storage);
    c->address_sizes.push_back(sizeof(sockaddr_in6));
  }
  if (!c->addresses.empty()) {
    StartConnect(c);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(lookup_mutex_);
    if (lookups_.size() >= limits_.max_pending_lookups) {
      Fail(c, 503, "Service Unavailable");
      return;
    }
    lookups_.push_back({c->id, host, port});
  }
  lookup_cv_.notify_one();
  c->state = State::kResolving;
}

void PageProxy::Impl::TakeLookupResults() {
  std::vector<LookupResult> results;
  {
    std::lock_guard<std::mutex> lock(lookup_mutex_);
    results.swap(lookup_results_);
  }
  for (LookupResult& result : results) {
    Connection* c = Find(result.id);
    // Timed out (or closed) meanwhile.
    if (!c || c->state != State::kResolving)
      continue;
    if (result.addresses.empty()) {
      Fail(c, 502, "Bad Gateway");
      continue;
    }
    c->addresses = std::move(result.addresses);
    c->address_sizes = std::move(result.sizes);
    StartConnect(c);
  }
}

// Tries the addresses from |next_address| on until one connects or is under
// way; none left: 502.
void PageProxy::Impl::StartConnect(Connection* c) {
  while (c->next_address < c->addresses.size()) {
    const std::size_t i = c->next_address++;
    const sockaddr_storage& address = c->addresses[i];
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      continue;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), c->address_sizes[i]) == 0) {
      c->upstream = fd;
      OnTunnelOpen(c);
      return;
    }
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
    while (c->to_upstream.size() < limits_.buffer_bytes) {
      const std::size_t room =
          std::min(sizeof(buffer), limits_.buffer_bytes - c->to_upstream.size());
      const ssize_t n = recv(c->client, buffer, room, 0);
      if (n > 0) {
        c->to_upstream.append(buffer, static_cast<std::size_t>(n));
        moved = true;
        continue;
      }
      if (n == 0) {
        c->client_eof = true;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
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
        if (!c->response_head.empty()) {
          c->to_client += c->response_head;
          c->response_head.clear();
        }
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Close(c);
        return;
      }
      break;
    }
  }
  if (!c->to_upstream.empty()) {
    const ssize_t n = send(c->upstream, c->to_upstream.data(), c->to_upstream.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c->to_upstream.erase(0, static_cast<std::size_t>(n));
      moved = true;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Close(c);
      return;
    }
  }
  if (!c->to_client.empty()) {
    const ssize_t n = send(c->client, c->to_client.data(), c->to_client.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c->to_client.erase(0, static_cast<std::size_t>(n));
      moved = true;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Close(c);
      return;
    }
  }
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
  if (moved && Find(id))
    c->deadline = Clock::now() + std::chrono::milliseconds(limits_.idle_timeout_ms);
}

void PageProxy::Impl::Run() {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> owners;  // per entry: connection id (0: listener, wake)
  std::vector<bool> is_upstream;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(lookup_mutex_);
      if (stopping_)
        return;
    }
    fds.clear();
    owners.clear();
    is_upstream.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    owners.push_back(0);
    is_upstream.push_back(false);
    Clock::time_point next_deadline = Clock::now() + std::chrono::seconds(60);
    const bool accepting = Clock::now() >= accept_paused_until_;
    fds.push_back({listener_, static_cast<short>(accepting ? POLLIN : 0), 0});
    owners.push_back(0);
    is_upstream.push_back(false);
    if (!accepting)
      next_deadline = accept_paused_until_;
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
          break;
        case State::kConnecting:
          upstream_events = POLLOUT;
          break;
        case State::kRelay:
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
      if (client_events) {
        fds.push_back({c->client, client_events, 0});
        owners.push_back(c->id);
        is_upstream.push_back(false);
      }
      if (c->upstream >= 0 && upstream_events) {
        fds.push_back({c->upstream, upstream_events, 0});
        owners.push_back(c->id);
        is_upstream.push_back(true);
      }
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - Clock::now());
    const int timeout = static_cast<int>(std::max<std::int64_t>(0, wait.count()) + 1);
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      LOG(ERROR) << "[PageProxy] poll failed, errno = " << errno;
      return;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      if (read(wake_fd_, &count, sizeof(count)) < 0) {
        // Non-blocking: nothing to read is fine.
      }
      TakeLookupResults();
    }
    if (fds[1].revents & POLLIN)
      Accept();
    // Events per connection: client and upstream together.
    std::map<std::uint64_t, std::pair<short, short>> events;
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents)
        continue;
      auto& both = events[owners[i]];
      (is_upstream[i] ? both.second : both.first) |= fds[i].revents;
    }
    for (const auto& entry : events) {
      Connection* c = Find(entry.first);
      if (!c)
        continue;
      const short client_events = entry.second.first;
      const short upstream_events = entry.second.second;
      switch (c->state) {
        case State::kHead:
          ReadHead(c);
          break;
        case State::kResolving:
          break;
        case State::kConnecting:
          if (upstream_events)
            OnConnectResult(c);
          break;
        case State::kRelay:
          Pump(c, client_events, upstream_events);
          break;
        case State::kClosing: {
          if (client_events & (POLLERR | POLLHUP)) {
            Close(c);
            break;
          }
          const ssize_t n = send(c->client, c->to_client.data(), c->to_client.size(), MSG_NOSIGNAL);
          if (n > 0)
            c->to_client.erase(0, static_cast<std::size_t>(n));
          if (c->to_client.empty() ||
              (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            Close(c);
          }
          break;
        }
      }
    }
    const Clock::time_point now = Clock::now();
    for (auto it = connections_.begin(); it != connections_.end();) {
      Connection* c = it->second.get();
      ++it;
      if (c->deadline > now)
        continue;
      if (c->state == State::kResolving || c->state == State::kConnecting) {
        LOG(WARNING) << "[PageProxy] connecting to " << c->target << " timed out";
        Fail(c, 504, "Gateway Timeout");
      } else {
        Close(c);
      }
    }
  }
}

void PageProxy::Impl::Remember(const std::string& url, const std::string& host_port, bool used) {
  std::lock_guard<std::mutex> lock(memory_mutex_);
  const auto remember = [used](std::map<std::string, bool>* table, std::deque<std::string>* order,
                               const std::string& key) {
    auto found = table->find(key);
    if (found != table->end()) {
      found->second = used;
      return;
    }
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
  const std::size_t fragment = key.find('#');
  if (fragment != std::string::npos)
    key.erase(fragment);
  int default_port = 0;
  std::size_t authority_at = 0;
  if (StartsWithNoCase(key, "http://")) {
    default_port = 80;
    authority_at = 7;
  } else if (StartsWithNoCase(key, "https://")) {
    default_port = 443;
    authority_at = 8;
  } else if (StartsWithNoCase(key, "ws://")) {
    default_port = 80;
    authority_at = 5;
  } else if (StartsWithNoCase(key, "wss://")) {
    default_port = 443;
    authority_at = 6;
  } else {
    return false;
  }
  std::lock_guard<std::mutex> lock(memory_mutex_);
  if (StartsWithNoCase(key, "http://")) {
    auto found = used_by_url_.find(key);
    if (found != used_by_url_.end())
      return found->second;
  }
  const std::string rest = key.substr(authority_at);
  const std::string authority = rest.substr(0, rest.find_first_of("/?"));
  std::string host;
  int port = 0;
  bool ipv6 = false;
  if (!SplitAuthority(authority, default_port, &host, &port, &ipv6))
    return false;
  auto found = used_by_host_.find(HostPortKey(ipv6 ? "[" + host + "]" : host, port));
  return found != used_by_host_.end() && found->second;
}

PageProxy::PageProxy(AddressLookup lookup) : PageProxy(std::move(lookup), Limits()) {}

PageProxy::PageProxy(AddressLookup lookup, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(lookup), limits)) {}

PageProxy::~PageProxy() {
  Stop();
}

int PageProxy::Start() {
  return impl_->Start();
}

void PageProxy::Stop() {
  impl_->Stop();
}

std::uint16_t PageProxy::port() const {
  return impl_->port_;
}

const std::string& PageProxy::user() const {
  return impl_->user_;
}

const std::string& PageProxy::password() const {
  return impl_->password_;
}

bool PageProxy::UsedHttpDNS(const std::string& url) const {
  return impl_->UsedHttpDNS(url);
}

}  // namespace Corvane
