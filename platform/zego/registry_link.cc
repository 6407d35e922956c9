/*
 * Keeps one TCP connection to the registry going from a single network thread, which connects,
 * serves the socket and connects again until the attempts run out or Stop is called. Other threads
 * reach it through the outbox and flags guarded by the mutex, and through an eventfd that pulls
 * the thread out of poll. Listener calls come from the network thread with the mutex not held, so
 * a listener may call Send from them. Stop joins that thread and so must be called from another
 * one.
 */
#include "platform/zego/registry_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/zego/registry_wire.h"

namespace platform {
namespace zego {
namespace {

constexpr size_t kMaxOutbox = 512;

}  // namespace

constexpr std::chrono::milliseconds RegistryLink::kConnectTimeout;

RegistryLink::RegistryLink(std::string host, uint16_t port, Listener* listener)
    : host_(std::move(host)), port_(port), listener_(listener) {
  // Non-blocking, because Run reads it after a wait that may have timed out with nothing written.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RegistryLink::~RegistryLink() {
  Stop();
  if (wake_fd_ >= 0)
    close(wake_fd_);
}

void RegistryLink::Start(int reconnect_attempts, std::chrono::milliseconds reconnect_period) {
  reconnect_attempts_ = reconnect_attempts;
  reconnect_period_ = reconnect_period;
  // These fields are written before the thread exists, so it reads them without the mutex. An
  // earlier thread must have been joined by Stop first: assigning over a joinable std::thread ends
  // the process.
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void RegistryLink::Stop() {
  stopping_ = true;
  Wake();
  if (thread_.joinable())
    thread_.join();
}

bool RegistryLink::WaitConnected(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  first_connect_.wait_for(lock, bound, [this] { return first_connect_done_; });
  return connected_;
}

bool RegistryLink::Send(const Json::Value& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_)
      return false;
    // A full outbox gives up its oldest frame for the new one, and the caller still gets true.
    if (outbox_.size() >= kMaxOutbox)
      outbox_.pop_front();
    outbox_.push_back(FrameRegistryMessage(message));
  }
  Wake();
  return true;
}

void RegistryLink::Wake() {
  if (wake_fd_ < 0)
    return;
  const uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof(one));
  (void)ignored;
}

int RegistryLink::Connect() {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  const std::string host = host_ == "localhost" ? "127.0.0.1" : host_;
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
    return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  pollfd wait = {fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof(error);
  // A failed connect also makes the socket writable, so SO_ERROR decides between success and
  // failure.
  if (poll(&wait, 1, static_cast<int>(kConnectTimeout.count())) != 1 ||
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void RegistryLink::Run() {
  pthread_setname_np(pthread_self(), "zegosim-net");
  bool was_up = false;
  int attempts_left = reconnect_attempts_;
  while (!stopping_) {
    const int fd = Connect();
    if (fd >= 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        outbox_.clear();
        connected_ = true;
        first_connect_done_ = true;
      }
      first_connect_.notify_all();
      // The outbox is open by now, so what the listener sends here is queued and goes out once
      // Serve starts.
      listener_->OnLinkUp(was_up);
      was_up = true;
      attempts_left = reconnect_attempts_;
      const bool go_on = Serve(fd);
      close(fd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = false;
        outbox_.clear();
      }
      if (!go_on)
        break;
      listener_->OnLinkLost();
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      first_connect_done_ = true;
    }
    first_connect_.notify_all();
    // With 5 attempts, six connects in a row must fail before the thread ends: the count goes 4,
    // 3, 2, 1, 0, then -1. A success sets it back.
    if (--attempts_left < 0)
      break;
    // Waits for the next attempt, or for Stop.
    pollfd wait = {wake_fd_, POLLIN, 0};
    poll(&wait, 1, static_cast<int>(reconnect_period_.count()));
    uint64_t drained = 0;
    ssize_t ignored = read(wake_fd_, &drained, sizeof(drained));
    (void)ignored;
  }
}

bool RegistryLink::Serve(int fd) {
  std::string inbox;
  std::string sending;
  for (;;) {
    if (stopping_)
      return false;
    // The frame being written lives outside the outbox, so Send can drop old entries without
    // cutting a half-sent frame.
    if (sending.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!outbox_.empty()) {
        sending = std::move(outbox_.front());
        outbox_.pop_front();
      }
    }
    // POLLOUT is asked for only with data in hand; an idle socket is nearly always writable and
    // the loop would spin.
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (sending.empty() ? 0 : POLLOUT)), 0},
                     {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0 && errno != EINTR)
      return true;
    if (fds[1].revents & POLLIN) {
      uint64_t drained = 0;
      ssize_t ignored = read(wake_fd_, &drained, sizeof(drained));
      (void)ignored;
    }
    if (fds[0].revents & (POLLERR | POLLHUP))
      return true;
    if ((fds[0].revents & POLLOUT) && !sending.empty()) {
      const ssize_t sent = send(fd, sending.data(), sending.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno != EAGAIN)
        return true;
      if (sent > 0)
        sending.erase(0, static_cast<size_t>(sent));
    }
    if (fds[0].revents & POLLIN) {
      char buffer[8192];
      const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN))
        return true;
      if (got > 0)
        inbox.append(buffer, static_cast<size_t>(got));
      // One read may bring several frames or part of one. A body of 20 bytes waits until 24 are
      // in; a body that does not parse is skipped whole, which keeps the framing.
      while (inbox.size() >= 4) {
        const uint32_t length =
            RegistryMessageLength(reinterpret_cast<const unsigned char*>(inbox.data()));
        if (length == 0 || length > kMaxRegistryMessage)
          return true;  // the stream cannot be read further
        if (inbox.size() < 4 + length)
          break;
        Json::Value message;
        if (ParseRegistryMessage(inbox.substr(4, length), &message))
          listener_->OnLinkMessage(message);
        inbox.erase(0, 4 + length);
      }
    }
  }
}

}  // namespace zego
}  // namespace platform
