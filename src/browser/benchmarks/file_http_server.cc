/*
 * Answers HTTP requests for one file on a loopback port, with one accepting thread and one further
 * thread for each connection. Start must succeed before Url gives a usable address, since the port
 * is known only once the socket is bound. The accept loop records each descriptor in open_fds_ and
 * hands it to Serve, which answers requests until an error, a timeout or stopping_ ends it. Stop
 * sets that flag, waits for the accept loop, then wakes and joins the connections. lock_ guards
 * open_fds_ between these threads.
 */
#include "src/browser/benchmarks/file_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace bench {

namespace {

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a peer that has gone
    // into an error return here instead of a SIGPIPE.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The value of |name| in the request head, empty when absent.
std::string Header(const std::string& head, const std::string& name) {
  size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    const size_t start = line + 2;
    const size_t end = head.find("\r\n", start);
    const std::string text = head.substr(start, end == std::string::npos ? end : end - start);
    const size_t colon = text.find(':');
    // The colon must sit right after the full name, so "Range" does not match "If-Range: x", whose
    // colon is at 8 and not 5.
    if (colon == name.size() && strncasecmp(text.c_str(), name.c_str(), name.size()) == 0) {
      const size_t value = text.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : text.substr(value);
    }
    line = end;
  }
  return std::string();
}

}  // namespace

FileHttpServer::~FileHttpServer() {
  Stop();
}

bool FileHttpServer::Start(const std::string& file, const std::string& name) {
  file_ = file;
  name_ = name;
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0)
    return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // sin_port is still zero, so the kernel picks a free port and getsockname reads it back for Url.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, kMaxConnections) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener_);
    listener_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

std::string FileHttpServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + name_;
}

void FileHttpServer::Stop() {
  if (listener_ < 0)
    return;
  stopping_ = true;
  // The accept loop has to end first: it polls listener_, and it could otherwise add connections
  // while they are being joined below.
  acceptor_.join();
  close(listener_);
  listener_ = -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Wakes threads blocked on their sockets. Descriptors in the list are still open, because
    // Serve removes its own under the same lock before closing it.
    for (int fd : open_fds_)
      shutdown(fd, SHUT_RDWR);
  }
  // Joined without lock_, which each Serve takes on its way out; holding it here would deadlock.
  for (std::thread& connection : connections_)
    connection.join();
  connections_.clear();
}

void FileHttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd wait = {listener_, POLLIN, 0};
    // The 100 ms limit lets the loop notice stopping_ when no client connects.
    if (poll(&wait, 1, 100) <= 0)
      continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    std::lock_guard<std::mutex> hold(lock_);
    // Counts open sockets, not connections_, which keeps finished threads until Stop.
    if (static_cast<int>(open_fds_.size()) >= kMaxConnections) {
      close(fd);
      continue;
    }
    const timeval idle = {kIdleSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof(idle));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof(idle));
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Requests one after another on the connection until the peer closes it.
void FileHttpServer::Serve(int fd) {
  std::string buffer;
  char piece[4096];
  while (!stopping_) {
    // Bytes left from the previous recv may already hold the next request.
    size_t end = buffer.find("\r\n\r\n");
    while (end == std::string::npos && buffer.size() < 65536) {
      const ssize_t got = recv(fd, piece, sizeof(piece), 0);
      if (got <= 0)
        break;
      buffer.append(piece, static_cast<size_t>(got));
      end = buffer.find("\r\n\r\n");
    }
    if (end == std::string::npos)
      break;
    const std::string head = buffer.substr(0, end + 2);
    buffer.erase(0, end + 4);
    const std::string cors =
        "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: Range\r\n"
        "Access-Control-Max-Age: 600\r\n";
    if (head.compare(0, 8, "OPTIONS ") == 0) {
      if (!SendAll(fd, "HTTP/1.1 204 No Content\r\n" + cors + "Content-Length: 0\r\n\r\n"))
        break;
      continue;
    }
    const bool get = head.compare(0, 4, "GET ") == 0;
    // The space after the name makes the match exact: "/name?x" gets a 404.
    const int file = get && head.compare(4, name_.size() + 2, "/" + name_ + " ") == 0
                         ? open(file_.c_str(), O_RDONLY | O_CLOEXEC)
                         : -1;
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0) {
      if (file >= 0)
        close(file);
      if (!SendAll(fd, "HTTP/1.1 404 Not Found\r\n" + cors + "Content-Length: 0\r\n\r\n"))
        break;
      continue;
    }
    const long long size = info.st_size;
    long long start = 0;
    const std::string range = Header(head, "Range");
    if (range.compare(0, 6, "bytes=") == 0)
      start = std::min(std::max(0LL, std::atoll(range.c_str() + 6)), size);
    std::string answer = start > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += cors + "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";
    if (start > 0) {
      answer += "Content-Range: bytes " + std::to_string(start) + "-" +
                std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n";
    }
    answer += "Content-Length: " + std::to_string(size - start) + "\r\n\r\n";
    bool ok = SendAll(fd, answer);
    off_t offset = start;
    while (ok && offset < size && !stopping_) {
      const ssize_t sent =
          sendfile(fd, file, &offset, static_cast<size_t>(std::min(size - offset, 1LL << 20)));
      ok = sent > 0;
    }
    close(file);
    if (!ok)
      break;
  }
  std::lock_guard<std::mutex> hold(lock_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close(fd);
}

}  // namespace bench
