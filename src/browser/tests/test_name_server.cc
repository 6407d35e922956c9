/*
 * Answers DNS queries over UDP from one background thread. Start opens and binds the socket,
 * creates an eventfd for stopping and launches Run, which passes each datagram to Answer to be
 * parsed, logged and perhaps replied to. The query log is shared with callers' threads under the
 * mutex, while the descriptors and the port are set before the thread starts and need no lock.
 * Start may succeed only once per object, as a running thread can't be assigned over.
 */
#include "src/browser/tests/test_name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

namespace Corvane {

namespace {

// A DNS header has a fixed size of six 16-bit fields, and the question follows it.
constexpr std::size_t kHeaderBytes = 12;
constexpr int kTypeA = 1;

int ReadUint16(const unsigned char* at) {
  // Network order puts the high byte first: 0x01 0x02 reads as 258.
  return (at[0] << 8) | at[1];
}

void AppendUint16(std::string* out, int value) {
  out->push_back(static_cast<char>((value >> 8) & 0xff));
  out->push_back(static_cast<char>(value & 0xff));
}

}  // namespace

TestNameServer::TestNameServer(std::set<std::string> answered) : answered_(std::move(answered)) {}

TestNameServer::~TestNameServer() {
  // The thread exists only if Start succeeded; after a failed Start just the descriptors are left
  // to close.
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof(one)) < 0) {
      // A fresh eventfd always takes one.
    }
    thread_.join();
  }
  // Closed after the join, so Run can't poll a descriptor that is already closed or reused.
  if (socket_ >= 0)
    close(socket_);
  if (stop_fd_ >= 0)
    close(stop_fd_);
}

bool TestNameServer::Start() {
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (socket_ < 0 || stop_fd_ < 0)
    return false;
  // The port stays zero, which lets the kernel pick a free one; getsockname then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(&TestNameServer::Run, this);
  return true;
}

std::string TestNameServer::Address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::vector<TestNameServer::Query> TestNameServer::Queries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queries_;
}

// Names are stored in lower case without a final dot, so |name| must be given that way to match.
int TestNameServer::AQueries(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const Query& query : queries_)
    count += query.name == name && query.type == kTypeA;
  return count;
}

bool TestNameServer::WaitForAQueries(const std::string& name, int count, int bound_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the first wait, so queries that came earlier count too. The
  // result is false if the time runs out first.
  return changed_.wait_for(lock, std::chrono::milliseconds(bound_ms), [&] {
    int seen = 0;
    for (const Query& query : queries_)
      seen += query.name == name && query.type == kTypeA;
    return seen >= count;
  });
}

void TestNameServer::Run() {
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0)
      continue;
    // Stop is looked at before the socket, so datagrams still waiting at shutdown are dropped.
    if (fds[1].revents)
      return;
    unsigned char datagram[1500];
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof(peer);
    const ssize_t n = recvfrom(socket_, datagram, sizeof(datagram), 0,
                               reinterpret_cast<sockaddr*>(&peer), &peer_size);
    if (n > 0)
      Answer(datagram, static_cast<std::size_t>(n), &peer, peer_size);
  }
}

void TestNameServer::Answer(const unsigned char* query,
                            std::size_t size,
                            const void* peer,
                            unsigned peer_size) {
  // The question count is at offset 4; anything but exactly one question is ignored and not
  // logged.
  if (size < kHeaderBytes || ReadUint16(query + 4) != 1)
    return;
  // The one question: its labels, type and class.
  std::string name;
  std::size_t at = kHeaderBytes;
  while (at < size && query[at] != 0) {
    const std::size_t length = query[at];
    // A label holds at most 63 bytes. The limit also turns away compression pointers, whose first
    // byte is 0xc0 or more.
    if (length > 63 || at + 1 + length > size)
      return;
    if (!name.empty())
      name.push_back('.');
    for (std::size_t i = 0; i < length; ++i)
      name.push_back(static_cast<char>(std::tolower(query[at + 1 + i])));
    at += 1 + length;
  }
  // Five bytes must remain: the closing zero, two of type and two of class. For "a.b" the zero is
  // at 16, the type at 17 and the question ends at 21.
  if (at + 5 > size)
    return;
  const std::size_t question_end = at + 5;
  const int type = ReadUint16(query + at + 1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the name is checked, so a query that gets no reply can still be waited for.
    queries_.push_back({name, type});
    changed_.notify_all();
  }
  if (!answered_.count(name))
    return;
  // Same id, a response with recursion, the question, and for an A query
  // one record of 127.0.0.1 (the name by a pointer to the question's).
  std::string answer(reinterpret_cast<const char*>(query), 2);
  AppendUint16(&answer, 0x8180);
  AppendUint16(&answer, 1);
  // Any other type gets a successful reply with no records, which says that the name exists but
  // has none of that type.
  AppendUint16(&answer, type == kTypeA ? 1 : 0);
  AppendUint16(&answer, 0);
  AppendUint16(&answer, 0);
  // Copied byte for byte, so the reply keeps the letter case of the query even though the log
  // doesn't.
  answer.append(reinterpret_cast<const char*>(query + kHeaderBytes), question_end - kHeaderBytes);
  if (type == kTypeA) {
    // The two top bits mark a pointer and the rest is an offset: 0xc00c points to byte 12, where
    // the question's name begins.
    AppendUint16(&answer, 0xc000 | kHeaderBytes);
    AppendUint16(&answer, kTypeA);
    AppendUint16(&answer, 1);
    // The length is explicit because the text starts with zero bytes, where a plain append would
    // stop.
    answer.append("\0\0\0\x3c", 4);  // 60 s
    AppendUint16(&answer, 4);
    answer.append("\x7f\0\0\x01", 4);
  }
  sendto(socket_, answer.data(), answer.size(), 0, static_cast<const sockaddr*>(peer), peer_size);
}

}  // namespace Corvane
