/*
 * Runs a small forward proxy for tests, with one thread that accepts and one more for each client.
 * Start binds the listener and launches AcceptLoop, which hands each client to Serve; there the
 * handshake for the proxy's kind checks credentials, connects upstream and records the tunnel, and
 * Relay then copies bytes both ways. mutex_ guards the credentials, the tunnel list and the worker
 * list. Stop signals stop_fd_, which the waits poll beside their own sockets, and joins the
 * threads before it closes the shared descriptors.
 */
#include "testing/proxy/loopback_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn_testing {

namespace {

// Limits a single wait, not a whole handshake: the time starts afresh whenever ReadExact has
// received some bytes.
constexpr int kIoTimeoutMs = 10000;

// Waits until `fd` is readable; false when the proxy stops or the wait times out.
bool WaitReadable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, kIoTimeoutMs);
    if (ready < 0 && errno == EINTR)
      continue;
    // Stop wins over pending data. Any event on fd counts as readable, a hang-up too, so that the
    // recv or accept that follows reports what happened.
    return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
  }
}

// Fills exactly size bytes or fails; a peer that closes early (recv gives 0) is a failure. Size 0
// succeeds without touching the socket, which the SOCKS5 fields of length 0 rely on.
bool ReadExact(int fd, int stop_fd, void* data, size_t size) {
  char* out = static_cast<char*>(data);
  while (size > 0) {
    if (!WaitReadable(fd, stop_fd))
      return false;
    const ssize_t got = recv(fd, out, size, 0);
    if (got <= 0)
      return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    const ssize_t wrote = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return false;
    sent += static_cast<size_t>(wrote);
  }
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost";
}

// A connected socket to 127.0.0.1:port, or -1.
int ConnectLoopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is dropped for each trailing
// '='. For example "dTo=" gives length 3, then one pop leaves the two bytes "u:". Text that does
// not decode gives an empty string.
std::string DecodeBase64(const std::string& text) {
  std::string out(text.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0)
    return std::string();
  out.resize(static_cast<size_t>(length));
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
    out.pop_back();
  return out;
}

}  // namespace

LoopbackProxy::LoopbackProxy(Kind kind) : kind_(kind) {}

LoopbackProxy::~LoopbackProxy() {
  Stop();
}

// On failure the descriptors opened so far stay in the members, for Stop() to close. Call it again
// only after Stop(), because acceptor_ must not be assigned while it still holds a thread.
bool LoopbackProxy::Start() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (listener_ < 0 || stop_fd_ < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// The order matters: signal, join the acceptor, join the workers, then close. A second call finds
// no threads and both descriptors at -1, so it does nothing.
void LoopbackProxy::Stop() {
  if (stop_fd_ >= 0) {
    // Nobody reads the eventfd, so it stays readable and wakes each thread that polls it, not just
    // the first.
    const uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof(one));
  }
  if (acceptor_.joinable())
    acceptor_.join();
  // With the acceptor gone no worker can be added any more. The list is swapped out and joined
  // without the lock, since workers take mutex_ in CredentialsMatch and Record and would otherwise
  // deadlock with this thread.
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers)
    worker.join();
  if (listener_ >= 0)
    close(listener_);
  if (stop_fd_ >= 0)
    close(stop_fd_);
  listener_ = -1;
  stop_fd_ = -1;
}

// Takes effect for any handshake that has not yet reached its check, including those of clients
// already connected.
void LoopbackProxy::RequireCredentials(const std::string& username, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  username_ = username;
  password_ = password;
}

// Returns a copy, as workers may append while the caller reads.
std::vector<LoopbackProxy::Tunnel> LoopbackProxy::Tunnels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tunnels_;
}

void LoopbackProxy::AcceptLoop() {
  for (;;) {
    if (!WaitReadable(listener_, stop_fd_)) {
      // A time-out only; a stop ends the loop.
      pollfd stop = {stop_fd_, POLLIN, 0};
      // WaitReadable does not say why it failed, so a poll with no wait asks whether the stop
      // signal is set.
      if (poll(&stop, 1, 0) > 0)
        return;
      continue;
    }
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    // Counted before the handshake, so clients that are refused or send nonsense count too.
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    // A finished worker stays in the list until Stop() joins it.
    workers_.emplace_back([this, client] { Serve(client); });
  }
}

bool LoopbackProxy::CredentialsMatch(const Tunnel& tunnel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (username_.empty())
    return true;
  return tunnel.has_credentials && tunnel.username == username_ && tunnel.password == password_;
}

void LoopbackProxy::Record(const Tunnel& tunnel) {
  std::lock_guard<std::mutex> lock(mutex_);
  tunnels_.push_back(tunnel);
}

// Owns both sockets: whatever way the handshake ends, client is closed here, and so is upstream if
// it was connected, even when the success answer could not be sent.
void LoopbackProxy::Serve(int client) {
  Tunnel tunnel;
  int upstream = -1;
  const bool opened = kind_ == Kind::kHttpConnect ? ServeHttpConnect(client, tunnel, upstream)
                                                  : ServeSocks5(client, tunnel, upstream);
  if (opened)
    Relay(client, upstream);
  if (upstream >= 0)
    close(upstream);
  close(client);
}

bool LoopbackProxy::ServeHttpConnect(int client, Tunnel& tunnel, int& upstream) {
  std::string head;
  // Reads byte by byte so as to stop right after the blank line; anything taken beyond it would
  // belong to the tunnel and be lost to Relay. The head is cut off at 8192 bytes.
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    char byte;
    if (!ReadExact(client, stop_fd_, &byte, 1))
      return false;
    head += byte;
  }
  const size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const size_t first = line.find(' ');
  const size_t second = line.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos ||
      line.compare(0, first, "CONNECT") != 0) {
    WriteAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return false;
  }
  tunnel.target = line.substr(first + 1, second - first - 1);
  // Header names compare without case.
  std::string lower = head;
  for (char& c : lower)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // The leading line break makes the match start at a header name, not inside some value.
  const std::string key = "\r\nproxy-authorization: basic ";
  const size_t auth = lower.find(key);
  if (auth != std::string::npos) {
    const size_t start = auth + key.size();
    // Lowering case keeps every offset, so the position found in lower is valid in head. The value
    // must come from head because Base64 depends on case.
    const std::string decoded = DecodeBase64(head.substr(start, head.find("\r\n", start) - start));
    const size_t colon = decoded.find(':');
    tunnel.has_credentials = true;
    // Only the first colon splits: "u:p:q" is user "u" with password "p:q". Without a colon the
    // whole text is the user name.
    tunnel.username = decoded.substr(0, colon);
    tunnel.password = colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
  }
  if (!CredentialsMatch(tunnel)) {
    // Recorded before the answer goes out, here and on the other paths, so a test that has seen
    // the answer also finds the tunnel in Tunnels().
    Record(tunnel);
    WriteAll(client,
             "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
             "realm=\"test\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
  }
  const size_t colon = tunnel.target.rfind(':');
  const std::string host = tunnel.target.substr(0, colon);
  const int port = colon == std::string::npos ? 0 : atoi(tunnel.target.c_str() + colon + 1);
  // The connection is tried last, only once the refusal flag, host and port have passed. A target
  // without a colon has port 0 and is refused here.
  if (refuse_ || !IsLoopbackHost(host) || port <= 0 || port > 65535 ||
      (upstream = ConnectLoopback(static_cast<std::uint16_t>(port))) < 0) {
    Record(tunnel);
    WriteAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
  }
  tunnel.opened = true;
  Record(tunnel);
  return WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
}

bool LoopbackProxy::ServeSocks5(int client, Tunnel& tunnel, int& upstream) {
  unsigned char greeting[2];
  if (!ReadExact(client, stop_fd_, greeting, 2) || greeting[0] != 5)
    return false;
  // The length is one byte, so at most 255 methods; with none, neither method is found below and
  // the answer is 0xff.
  std::string methods(greeting[1], '\0');
  if (!ReadExact(client, stop_fd_, &methods[0], methods.size()))
    return false;
  bool demand;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    demand = !username_.empty();
  }
  const bool offers_none = methods.find('\x00') != std::string::npos;
  const bool offers_password = methods.find('\x02') != std::string::npos;
  // The user name/password method is chosen whenever it is offered, so that
  // what a client offers is recorded; no authentication only when allowed.
  char chosen = '\xff';
  if (offers_password)
    chosen = '\x02';
  else if (offers_none && !demand)
    chosen = '\x00';
  // Explicit lengths and single characters build the replies, because a NUL byte would end an
  // ordinary C string early.
  if (!WriteAll(client, std::string("\x05", 1) + chosen) || chosen == '\xff')
    return false;
  if (chosen == '\x02') {
    unsigned char version_and_length[2];
    if (!ReadExact(client, stop_fd_, version_and_length, 2) || version_and_length[0] != 1)
      return false;
    std::string user(version_and_length[1], '\0');
    unsigned char password_length;
    if (!ReadExact(client, stop_fd_, &user[0], user.size()) ||
        !ReadExact(client, stop_fd_, &password_length, 1))
      return false;
    std::string password(password_length, '\0');
    if (!ReadExact(client, stop_fd_, &password[0], password.size()))
      return false;
    tunnel.has_credentials = true;
    tunnel.username = user;
    tunnel.password = password;
    const bool accepted = CredentialsMatch(tunnel);
    if (!accepted) {
      // The client has not named its target yet at this point, so a fixed text stands in the
      // record.
      tunnel.target = "(refused credentials)";
      Record(tunnel);
    }
    if (!WriteAll(client, std::string("\x01", 1) + (accepted ? '\x00' : '\x01')) || !accepted)
      return false;
  }
  unsigned char request[4];
  if (!ReadExact(client, stop_fd_, request, 4) || request[0] != 5 || request[1] != 1)
    return false;
  std::string host;
  // Type 1 is four address bytes, turned into dotted text so the host check works on strings; type
  // 3 is a name with a length byte. Other types end the connection with no reply and no record.
  if (request[3] == 1) {
    unsigned char ip[4];
    if (!ReadExact(client, stop_fd_, ip, 4))
      return false;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, ip, text, sizeof(text));
    host = text;
  } else if (request[3] == 3) {
    unsigned char length;
    if (!ReadExact(client, stop_fd_, &length, 1))
      return false;
    host.assign(length, '\0');
    if (!ReadExact(client, stop_fd_, &host[0], host.size()))
      return false;
  } else {
    return false;
  }
  unsigned char port_bytes[2];
  if (!ReadExact(client, stop_fd_, port_bytes, 2))
    return false;
  // High byte first: 0x1F and 0x90 give 7936 + 144 = 8080.
  const int port = port_bytes[0] << 8 | port_bytes[1];
  tunnel.target = host + ":" + std::to_string(port);
  // The rest of the reply after version and result: a reserved byte, address type 1, and a zero
  // address and port. The length 8 is given because of the NULs.
  const std::string bound("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
  if (refuse_ || !IsLoopbackHost(host) || port == 0 ||
      (upstream = ConnectLoopback(static_cast<std::uint16_t>(port))) < 0) {
    Record(tunnel);
    WriteAll(client, std::string("\x05\x02", 2) + bound);
    return false;
  }
  tunnel.opened = true;
  Record(tunnel);
  return WriteAll(client, std::string("\x05\x00", 2) + bound);
}

void LoopbackProxy::Relay(int client, int upstream) {
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // No time limit: an idle tunnel stays up until one side closes or fails, or the proxy stops.
    const int ready = poll(fds, 3, -1);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0 || fds[2].revents != 0)
      return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0)
        continue;
      const ssize_t got = recv(fds[i].fd, buffer, sizeof(buffer), 0);
      // 1 - i picks the other socket. The end of either side ends the whole tunnel, so a client
      // that shuts down only its sending half gets no further data. The check on got comes first,
      // so the string is never built from a negative size.
      if (got <= 0 || !WriteAll(fds[1 - i].fd, std::string(buffer, static_cast<size_t>(got))))
        return;
    }
  }
}

}  // namespace zarn_testing
