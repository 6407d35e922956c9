/*
 * Carries small requests between processes over Unix stream sockets, one socket per window. A
 * sender goes through Connect and Request, which write a header and payload and then read an
 * integer answer; on the other end Run accepts one connection at a time, and Serve reads the same
 * layout, calls the handler and writes the answer back. Both ends move their bytes with
 * TransferAll against an absolute deadline, so waiting on a stalled peer ends. FindWindowEntry
 * does not go by an entry's name alone but asks the window for its class.
 */
#include "platform/os/window_channel.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/os/folders.h"

namespace platform {
namespace os {
namespace {

constexpr uint32_t kMagic = 0x5a574331;  // "ZWC1"
constexpr char kEntryPrefix[] = "window:";
// How long a connected peer may take to send its request.
constexpr int kServeTimeoutMs = 2000;
// How long Start asks whether a window already listens on its entry.
constexpr int kProbeTimeoutMs = 1000;

enum RequestKind : uint32_t {
  kCopyData = 1,
  kActivate = 2,
  kClose = 3,
  kIdentify = 4,
};

// Sent as raw memory in host byte order, which suits two ends on one machine. The fields add up to
// 4+4+8+4+4 = 24 bytes; |reserved| fills what would otherwise be padding after |length|.
struct RequestHeader {
  uint32_t magic;
  uint32_t kind;
  int64_t data_kind;
  uint32_t length;
  uint32_t reserved;
};

using Clock = std::chrono::steady_clock;

// Clamped at 0, because poll takes a negative timeout as no limit. With 0, poll still reports a
// descriptor that is ready at that moment.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads or writes exactly |size| bytes before |deadline|. 0, ETIMEDOUT,
// ECONNRESET (peer closed) or an errno value.
int TransferAll(int fd, void* data, size_t size, bool reading, Clock::time_point deadline) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    pollfd p{fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    int ready = poll(&p, 1, RemainingMs(deadline));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (ready == 0)
      return ETIMEDOUT;
    // MSG_DONTWAIT is needed for accepted connections, which are blocking sockets: without it a
    // send larger than the free buffer space could wait past the deadline. MSG_NOSIGNAL turns a
    // closed peer into EPIPE in place of a SIGPIPE, which by default ends the process.
    ssize_t n = reading ? recv(fd, bytes + done, size - done, MSG_DONTWAIT)
                        : send(fd, bytes + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return errno;
    }
    if (n == 0)
      return ECONNRESET;
    done += static_cast<size_t>(n);
  }
  return 0;
}

bool ReadPeer(int fd, WindowMessagePeer* peer) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return false;
  peer->pid = credentials.pid;
  peer->uid = credentials.uid;
  return true;
}

bool PeerIsSameUser(int fd) {
  WindowMessagePeer peer;
  return ReadPeer(fd, &peer) && peer.uid == getuid();
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The >= leaves room for the closing NUL that memset put there: a 108-byte sun_path takes at
  // most 107 characters.
  if (path.empty() || path.size() >= sizeof(address->sun_path))
    return false;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

// Connects to a window entry by |deadline|. The fd (non-blocking), or -1 with errno-like
// |error|: ETIMEDOUT when the window's queue stayed full until then. A blocking connect would
// wait for ever on a window stuck in its handler once its listen queue has filled.
int Connect(const std::string& entry, Clock::time_point deadline, int* error) {
  sockaddr_un address;
  if (!FillAddress(entry, &address)) {
    *error = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  for (;;) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
      break;
    // A local stream socket answers EAGAIN, not EINPROGRESS, while the listener's queue is
    // full, and makes no progress of its own: try again until the deadline.
    const int failure = errno;
    // The deadline is tested after an attempt, so even a timeout of 0 tries once.
    if ((failure == EAGAIN || failure == EINTR) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    *error = failure == EAGAIN ? ETIMEDOUT : failure;
    close(fd);
    return -1;
  }
  // Checked before the caller writes anything, so no payload goes to a socket held by another
  // user.
  if (!PeerIsSameUser(fd)) {
    *error = EACCES;
    close(fd);
    return -1;
  }
  *error = 0;
  return fd;
}

// Sends one request and reads the integer answer (and, for kIdentify, the
// class and title).
int Request(const std::string& entry,
            uint32_t kind,
            int64_t data_kind,
            const std::string& bytes,
            int timeout_ms,
            std::string* identity_class = nullptr,
            std::string* identity_title = nullptr) {
  // 65536 bytes still pass; 65537 are turned down before a connection is made.
  if (bytes.size() > kMaxWindowMessageBytes)
    return kWindowPayloadTooLarge;
  // One deadline spans connecting, sending and waiting for the handler's answer, so |timeout_ms|
  // is the budget for the whole exchange and not for each step.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int error = 0;
  int fd = Connect(entry, deadline, &error);
  if (fd < 0) {
    if (error == ETIMEDOUT)
      return kWindowTimedOut;
    return error == EACCES ? kWindowRefused : kWindowNotFound;
  }
  RequestHeader header{kMagic, kind, data_kind, static_cast<uint32_t>(bytes.size()), 0};
  int result = kWindowIoError;
  int32_t answer = 0;
  error = TransferAll(fd, &header, sizeof(header), false, deadline);
  if (error == 0 && !bytes.empty())
    error = TransferAll(fd, const_cast<char*>(bytes.data()), bytes.size(), false, deadline);
  if (error == 0)
    error = TransferAll(fd, &answer, sizeof(answer), true, deadline);
  // Identity texts follow only an answer of 0. Each is a 32-bit size and then that many bytes,
  // class first; Serve writes them in the same order.
  if (error == 0 && kind == kIdentify && answer == 0) {
    std::string* parts[] = {identity_class, identity_title};
    for (std::string* part : parts) {
      uint32_t size = 0;
      error = TransferAll(fd, &size, sizeof(size), true, deadline);
      // The size comes from the peer, so it is bounded before the string is allocated. The code
      // below does not tell EPROTO apart, so it ends as kWindowIoError.
      if (error != 0 || size > kMaxWindowMessageBytes) {
        error = error ? error : EPROTO;
        break;
      }
      std::string text(size, '\0');
      if (size > 0)
        error = TransferAll(fd, text.data(), size, true, deadline);
      if (error != 0)
        break;
      // A text nobody asked for has still been read, which keeps the stream aligned for the next
      // one.
      if (part)
        *part = std::move(text);
    }
  }
  close(fd);
  if (error == ETIMEDOUT)
    result = kWindowTimedOut;
  else if (error == 0)
    result = answer;
  return result;
}

std::string EntryName(const std::string& window_class, const std::string& title) {
  // The unit separator cannot occur in either text, so the pair maps to one
  // name only; the separator is escaped in the entry like any control byte.
  return std::string(kEntryPrefix) + window_class + '\x1f' + title;
}

}  // namespace

std::string WindowEntryPath(const std::string& window_class, const std::string& title) {
  return GetNamedObjectPath(EntryName(window_class, title));
}

int WindowChannelListener::Start(const std::string& window_class,
                                 const std::string& title,
                                 WindowMessageHandler* handler,
                                 std::unique_ptr<WindowChannelListener>* listener) {
  if (!handler || !listener || window_class.empty())
    return EINVAL;
  std::string path = WindowEntryPath(window_class, title);
  sockaddr_un address;
  if (!FillAddress(path, &address))
    return path.empty() ? EACCES : ENAMETOOLONG;

  // The probe connects and sends nothing; a listener running Serve sees it close and drops the
  // connection without calling its handler.
  int probe_error = 0;
  int probe = Connect(path, Clock::now() + std::chrono::milliseconds(kProbeTimeoutMs),
                      &probe_error);
  if (probe >= 0) {
    close(probe);
    return EADDRINUSE;
  }
  // A full queue is a live window that is busy, not a leftover.
  if (probe_error == ETIMEDOUT)
    return EADDRINUSE;
  // Nobody answers: whatever is there is a leftover of a dead window.
  unlink(path.c_str());

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return errno;
  // bind creates the entry, and connections are refused until listen, so the mode is narrowed to
  // 0600 before a peer can get in.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    // Saved first, because close and unlink may overwrite errno.
    int error = errno;
    close(fd);
    unlink(path.c_str());
    return error;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int error = errno;
    close(fd);
    unlink(path.c_str());
    return error;
  }
  struct stat bound {};
  lstat(path.c_str(), &bound);
  // reset stops a listener that |listener| already held. The inode is stored before the thread
  // starts, so Stop has it for its ownership test.
  listener->reset(
      new WindowChannelListener(fd, wake[0], wake[1], path, window_class, title, handler));
  (*listener)->bound_inode_ = bound.st_ino;
  (*listener)->thread_ = std::thread(&WindowChannelListener::Run, listener->get());
  return 0;
}

WindowChannelListener::WindowChannelListener(int listen_fd,
                                             int wake_read,
                                             int wake_write,
                                             std::string path,
                                             std::string window_class,
                                             std::string title,
                                             WindowMessageHandler* handler)
    : listen_fd_(listen_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      path_(std::move(path)),
      window_class_(std::move(window_class)),
      title_(std::move(title)),
      handler_(handler) {}

WindowChannelListener::~WindowChannelListener() {
  Stop();
}

void WindowChannelListener::Stop() {
  // Lets the destructor follow an explicit Stop without closing the descriptors twice, when their
  // numbers may already belong to other files.
  if (stopped_.exchange(true))
    return;
  char byte = 1;
  // Wakes the unlimited poll in Run. The thread looks at the pipe between requests, so the join
  // waits for a handler that is still working. The descriptors are closed after the join, as Run
  // uses them until it returns.
  ssize_t ignored = write(wake_write_, &byte, 1);
  (void)ignored;
  if (thread_.joinable())
    thread_.join();
  // Remove the entry only if it is still ours: another window may have taken
  // the name over after finding ours unresponsive.
  struct stat entry_stat {};
  if (lstat(path_.c_str(), &entry_stat) == 0 && entry_stat.st_ino == bound_inode_)
    unlink(path_.c_str());
  close(listen_fd_);
  close(wake_read_);
  close(wake_write_);
}

void WindowChannelListener::Run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // The pipe is looked at first, so a stop wins over connections that are still queued.
    if (fds[1].revents)
      return;
    if (!(fds[0].revents & POLLIN))
      continue;
    int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
      continue;
    WindowMessagePeer peer;
    if (ReadPeer(connection, &peer) && peer.uid == getuid())
      Serve(connection, peer);
    close(connection);
  }
}

// Reads one request, hands it to the handler and answers it. Handler time counts against
// |deadline|, yet a late answer still goes out when the socket can take it at once, since
// TransferAll then polls with 0 ms.
void WindowChannelListener::Serve(int connection, const WindowMessagePeer& peer) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kServeTimeoutMs);
  RequestHeader header{};
  if (TransferAll(connection, &header, sizeof(header), true, deadline) != 0)
    return;
  // Starts as a refusal, so a wrong magic, an oversized length and an unknown kind get the same
  // answer.
  int32_t answer = kWindowRefused;
  if (header.magic != kMagic || header.length > kMaxWindowMessageBytes) {
    TransferAll(connection, &answer, sizeof(answer), false, deadline);
    return;
  }
  std::string bytes(header.length, '\0');
  if (header.length > 0 &&
      TransferAll(connection, bytes.data(), bytes.size(), true, deadline) != 0) {
    return;
  }
  switch (header.kind) {
    case kCopyData:
      answer = handler_->OnCopyDataFrom(peer, header.data_kind, bytes);
      break;
    case kActivate:
      answer = handler_->OnActivate();
      break;
    case kClose:
      answer = handler_->OnClose();
      break;
    // Writes its own answer and returns; a break would send a second answer after the texts.
    case kIdentify: {
      answer = 0;
      if (TransferAll(connection, &answer, sizeof(answer), false, deadline) != 0)
        return;
      for (const std::string* part : {&window_class_, &title_}) {
        uint32_t size = static_cast<uint32_t>(part->size());
        if (TransferAll(connection, &size, sizeof(size), false, deadline) != 0 ||
            (size > 0 &&
             TransferAll(connection, const_cast<char*>(part->data()), size, false, deadline) != 0)) {
          return;
        }
      }
      return;
    }
    default:
      break;
  }
  TransferAll(connection, &answer, sizeof(answer), false, deadline);
}

std::string FindWindowEntry(const std::string& window_class,
                            const std::string* title,
                            int timeout_ms) {
  if (window_class.empty())
    return std::string();
  if (title) {
    std::string entry = WindowEntryPath(window_class, *title);
    std::string found_class;
    if (!entry.empty() &&
        Request(entry, kIdentify, 0, std::string(), timeout_ms, &found_class) == 0 &&
        found_class == window_class) {
      return entry;
    }
    return std::string();
  }
  std::string folder;
  if (GetUserRuntimeFolder(&folder) != 0)
    return std::string();
  // The class is the start of every entry name of its windows, unless it is
  // long enough to have been cut; then every window entry is asked.
  std::string prefix = NamedObjectComponent(std::string(kEntryPrefix) + window_class);
  if (prefix.find('~') != std::string::npos)
    prefix = kEntryPrefix;
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return std::string();
  // Names are collected and the folder closed before a window is asked, as each request may take
  // up to |timeout_ms|. The total can thus reach about that limit times the number of candidates.
  std::vector<std::string> candidates;
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0)
      candidates.push_back(folder + "/" + name);
  }
  closedir(dir);
  for (const std::string& entry : candidates) {
    struct stat info {};
    if (lstat(entry.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
      continue;
    std::string found_class;
    // A prefix can fit a longer class as well: "window:main" also starts "window:main2". The class
    // that the window reports decides, and the first match in folder order is returned.
    if (Request(entry, kIdentify, 0, std::string(), timeout_ms, &found_class) == 0 &&
        found_class == window_class) {
      return entry;
    }
  }
  return std::string();
}

// The three senders differ in kind and payload alone. Each waits for the remote handler to return,
// within |timeout_ms|, so a result of 0 or more is the handler's own.
int SendWindowCopyData(const std::string& entry,
                       int64_t data_kind,
                       const std::string& bytes,
                       int timeout_ms) {
  return Request(entry, kCopyData, data_kind, bytes, timeout_ms);
}

int SendWindowActivate(const std::string& entry, int timeout_ms) {
  return Request(entry, kActivate, 0, std::string(), timeout_ms);
}

int SendWindowClose(const std::string& entry, int timeout_ms) {
  return Request(entry, kClose, 0, std::string(), timeout_ms);
}

}  // namespace os
}  // namespace platform
