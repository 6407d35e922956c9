/*
 * Measures round trips to a child process that echoes what it gets, in two ways: through the
 * messager, and over a plain datagram socket, the floor. The constructor sets up the listener,
 * starts the child and waits for its greeting, which gives the queue to send to. A volley then
 * sends one message, and each arrival records a time and sends the next, so the receiving threads
 * drive it while the caller waits on changed_. mutex_ guards the volley state; message_ tells the
 * two kinds apart, being null for a floor volley.
 */
#include "src/vorla_extension_system/ipc/benchmarks/echo_peer.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "src/vorla_extension_system/ipc/abstract_socket_address.h"

namespace vorla_extension {
namespace ipc {

namespace {

// readlink adds no terminating NUL, so the string is built from the returned length. A program at
// /out/bench finds its peer at /out/ipc_test_peer.
std::string PeerPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/')) + "/ipc_test_peer";
}

std::string NewFloorName() {
  static std::atomic<int> counter{0};
  return "zarn_" + std::to_string(getuid()) + "_ipc_floor_" + std::to_string(getpid()) + "_" +
         std::to_string(counter++);
}

}  // namespace

EchoPeer::EchoPeer() : floor_datagram_(kMaxQueueMessageSize + 1, 'p') {
  messager_.Start(nullptr);
  channel_ = messager_.AddListener([this](const IPCMessage& message) {
    if (message.message_id == kRelaseLargeMessage) {
      messager_.ReleaseLargeMessage(message.payload, message.source_queue_id);
      return true;
    }
    // A large answer is first read in full, so that the copy counts in the measured time, and only
    // then released to its sender, as the block may go once the release arrives.
    if (message.large_size != 0) {
      std::string payload;
      IPCMessagerImpl::ReadLargeMessage(message, &payload);
      IPCMessage release;
      release.message_class = kMessageClassRequest;
      release.message_id = kRelaseLargeMessage;
      release.payload = message.payload;
      messager_.SendAsyncMessage(messager_.GetMessageQueueId(), channel_, message.source_queue_id,
                                 1, std::move(release));
    }
    OnAnswer(message);
    return true;
  });

  // The floor's socket is bound before the child starts, so that the child
  // can connect to it before it greets.
  const std::string floor_name = NewFloorName();
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  socklen_t length = AbstractSocketAddress(floor_name, &address);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    fd = -1;
  }

  platform::os::SpawnOptions options;
  options.die_with_parent = true;
  options.argv = {PeerPath(), "echo", std::to_string(messager_.GetMessageQueueId()),
                  std::to_string(channel_), floor_name};
  child_.Start(options);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return peer_queue_ != -1; });
  }
  if (peer_queue_ == -1) {
    if (fd >= 0)
      close(fd);
    return;
  }
  messager_.OpenRemoteMessageQueue(peer_queue_);
  // A receive that waits longer than this looks at the stop flag again.
  const timeval step{0, 200 * 1000};
  // The child's own socket has the floor's name plus ".echo". If this step fails, only FloorVolley
  // is lost: floor_fd_ becomes -1 and Volley still works.
  length = AbstractSocketAddress(floor_name + ".echo", &address);
  if (fd >= 0 && (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof(step)) != 0 ||
                  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &step, sizeof(step)) != 0 ||
                  connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)) {
    close(fd);
    fd = -1;
  }
  floor_fd_ = fd;
  if (floor_fd_ >= 0)
    floor_thread_ = std::thread(&EchoPeer::FloorThreadProc, this);
}

// The child is killed, not told to quit, so the releases of its last answers
// get a moment to reach it first.
EchoPeer::~EchoPeer() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The flag is set before shutdown wakes the thread, so its next check ends the loop; the
  // descriptor is closed only after the join, as the thread still uses it until then.
  stopping_.store(true);
  if (floor_fd_ >= 0)
    shutdown(floor_fd_, SHUT_RDWR);
  if (floor_thread_.joinable())
    floor_thread_.join();
  if (floor_fd_ >= 0)
    close(floor_fd_);
}

void EchoPeer::BeginVolley(int count, std::vector<double>* micros) {
  std::lock_guard<std::mutex> lock(mutex_);
  micros_ = micros;
  left_ = count;
  failed_ = false;
  sent_at_ = Clock::now();
}

// Fail also sets left_ to 0 to end the wait early, so failed_ is what tells a broken volley from a
// finished one. With left_ at 0, Arrived no longer writes to the caller's vector once this
// returns.
bool EchoPeer::WaitForVolley() {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool done = changed_.wait_for(lock, std::chrono::seconds(10), [&] { return left_ == 0; });
  left_ = 0;  // a late answer ends here
  return done && !failed_;
}

bool EchoPeer::Volley(const std::string& payload, int count, std::vector<double>* micros) {
  // Built once, as a sender holds its message: the messager reads the
  // payload where it lies and copies it once, into its block.
  auto message = std::make_shared<IPCMessage>();
  message->message_class = kMessageClassAnswer;
  message->message_id = kOnEvent;
  message->payload = payload;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    message_ = message;
  }
  BeginVolley(count, micros);
  if (!Send(*message))
    return false;
  return WaitForVolley();
}

bool EchoPeer::FloorVolley(size_t size, int count, std::vector<double>* micros) {
  if (floor_fd_ < 0 || size > floor_datagram_.size())
    return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    message_.reset();
    floor_size_ = size;
  }
  BeginVolley(count, micros);
  if (send(floor_fd_, floor_datagram_.data(), size, 0) != static_cast<ssize_t>(size))
    return false;
  return WaitForVolley();
}

bool EchoPeer::Send(const IPCMessage& message) {
  return messager_.SendAsyncMessage(messager_.GetMessageQueueId(), channel_, peer_queue_, 1,
                                    message);
}

// Needs mutex_ held. True asks the caller to send again. With a count of 3, the first two arrivals
// return true and the third sets ended and returns false, which makes 3 sends and 3 times.
bool EchoPeer::Arrived(bool* ended) {
  if (left_ <= 0)
    return false;
  const Clock::time_point now = Clock::now();
  micros_->push_back(std::chrono::duration<double, std::micro>(now - sent_at_).count());
  sent_at_ = now;
  *ended = --left_ == 0;
  return !*ended;
}

void EchoPeer::OnAnswer(const IPCMessage& message) {
  std::shared_ptr<const IPCMessage> next;
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (message.message_id == kSyn) {
      peer_queue_ = message.source_queue_id;
      ended = true;
    } else if (message_ && Arrived(&ended)) {
      next = message_;
    }
  }
  // Sent outside the lock, as Fail takes mutex_ itself; next keeps the message alive meanwhile.
  if (next && !Send(*next))
    ended = Fail();
  if (ended)
    changed_.notify_all();
}

bool EchoPeer::Fail() {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
  left_ = 0;
  return true;
}

void EchoPeer::FloorThreadProc() {
  std::vector<char> buffer(floor_datagram_.size());
  while (!stopping_.load()) {
    const ssize_t received = recv(floor_fd_, buffer.data(), buffer.size(), 0);
    if (stopping_.load())
      break;
    if (received < 0)
      continue;  // the time-out step, or an interruption
    size_t next = 0;
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A datagram that comes in during a message volley is ignored, as message_ is then set.
      if (!message_ && Arrived(&ended))
        next = floor_size_;
    }
    if (next && send(floor_fd_, floor_datagram_.data(), next, 0) != static_cast<ssize_t>(next))
      ended = Fail();
    if (ended)
      changed_.notify_all();
  }
}

}  // namespace ipc
}  // namespace vorla_extension
