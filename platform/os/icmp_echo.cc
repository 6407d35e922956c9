/*
 * Sends one ICMP echo over IPv4 and turns host names into dotted addresses, each wait bounded by a
 * timeout counted on the steady clock. SendIcmpEcho builds the packet by hand, sends it, then
 * reads datagrams until one answers its own sequence number or time runs out. It takes dotted
 * addresses only, which is the form ResolveIpv4 returns. Calls share nothing but the atomic
 * sequence counter.
 */
#include "platform/os/icmp_echo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace platform {
namespace os {
namespace {

// The Internet checksum: the inverted ones' complement sum of big-endian 16-bit words. The header
// 08 00 00 00 00 01 00 01 sums to 0x0802 and gives 0xF7FD.
uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2)
    sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  // An odd last byte is the high half of a zero-padded word: 0x61 adds 0x6100.
  if (size % 2)
    sum += static_cast<uint32_t>(data[size - 1] << 8);
  // A fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1.
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Gives concurrent echoes different numbers; it wraps from 65535 to 0.
std::atomic<uint16_t> g_sequence{1};

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int SendIcmpEcho(const std::string& address,
                 const void* payload,
                 size_t payload_size,
                 int timeout_ms,
                 EchoReply* reply) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1)
    return EINVAL;
  bool raw = false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0)
    return kEchoNoSocket;
  const uint16_t identifier = static_cast<uint16_t>(getpid() & 0xFFFF);
  const uint16_t sequence = g_sequence.fetch_add(1);
  std::vector<uint8_t> packet(8 + payload_size, 0);
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<uint8_t>(identifier >> 8);
  packet[5] = static_cast<uint8_t>(identifier & 0xFF);
  packet[6] = static_cast<uint8_t>(sequence >> 8);
  packet[7] = static_cast<uint8_t>(sequence & 0xFF);
  if (payload_size)
    std::memcpy(packet.data() + 8, payload, payload_size);
  // Bytes 2 and 3 must still be zero here, because the sum covers them too.
  const uint16_t sum = Checksum(packet.data(), packet.size());
  packet[2] = static_cast<uint8_t>(sum >> 8);
  packet[3] = static_cast<uint8_t>(sum & 0xFF);

  const int64_t start = SteadyNowMs();
  if (sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&target),
             sizeof(target)) < 0) {
    // Saved first, since close may change errno.
    const int error = errno;
    close(fd);
    return error;
  }
  uint8_t buffer[1500];
  for (;;) {
    // Recomputed on each turn, so unrelated packets cannot stretch the wait. With a timeout of 0
    // the echo is sent but no reply is read.
    const int64_t left = timeout_ms - (SteadyNowMs() - start);
    if (left <= 0)
      break;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      break;
    sockaddr_in from{};
    socklen_t from_size = sizeof(from);
    const ssize_t size =
        recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (size <= 0)
      continue;
    // Stays 0 for the datagram socket, whose data starts at the ICMP header. On a raw socket the
    // low four bits of the first byte count 32-bit words: 5 means 20 bytes.
    size_t offset = 0;
    if (raw) {
      // A raw socket hands over the IP header too, and every ICMP message of
      // the machine: keep only the answer to this echo.
      offset = static_cast<size_t>(buffer[0] & 0x0F) * 4;
    }
    // The checks below read the 8 header bytes, so after a 20-byte IP header at least 28 bytes are
    // needed.
    if (static_cast<size_t>(size) < offset + 8)
      continue;
    const uint8_t* icmp = buffer + offset;
    if (from.sin_addr.s_addr != target.sin_addr.s_addr)
      continue;
    const uint16_t got_sequence = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    if (got_sequence != sequence)
      continue;
    // Checked for raw sockets only: on a datagram socket Linux puts its own identifier into the
    // request, so the reply would not carry ours.
    if (raw && static_cast<uint16_t>(icmp[4] << 8 | icmp[5]) != identifier)
      continue;
    // An echo to this machine also shows the request itself on a raw socket, with the same
    // address, sequence and identifier; only the type tells them apart.
    if (icmp[0] == ICMP_ECHOREPLY) {
      reply->status = 0;
      reply->round_trip_ms = static_cast<uint32_t>(SteadyNowMs() - start);
      close(fd);
      return 0;
    }
  }
  close(fd);
  reply->status = kEchoTimedOut;
  reply->round_trip_ms = 0;
  return kEchoTimedOut;
}

std::string ResolveIpv4(const std::string& host, int timeout_ms, const std::atomic<bool>* abort) {
  if (host.empty())
    return "";
  in_addr numeric{};
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1)
    return host;
  // getaddrinfo_a runs the lookup on the C library's own thread, so a lookup
  // that outlasts the bound is abandoned without a thread of ours left behind.
  struct Lookup {
    gaicb request{};
    addrinfo hints{};
    std::string name;
  };
  // On the heap because the request points into name and hints, and the library may still use them
  // after this function has returned.
  auto* lookup = new Lookup();
  lookup->name = host;
  lookup->hints.ai_family = AF_INET;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[1] = {&lookup->request};
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    delete lookup;
    return "";
  }
  timespec bound{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
  const int64_t deadline = SteadyNowMs() + timeout_ms;
  // The state is read anew on each turn, so the result of gai_suspend does not matter, whether it
  // woke for an answer, a signal or the end of a slice.
  while (gai_error(&lookup->request) == EAI_INPROGRESS) {
    int64_t left = deadline - SteadyNowMs();
    if (left <= 0 || (abort && abort->load()))
      break;
    // In slices, so that an abort is seen soon.
    if (abort)
      left = std::min<int64_t>(left, 100);
    // A slice of 100 ms becomes 0 s and 100000000 ns.
    bound.tv_sec = left / 1000;
    bound.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
    gai_suspend(list, 1, &bound);
  }
  if (gai_error(&lookup->request) == EAI_INPROGRESS) {
    if (gai_cancel(&lookup->request) != EAI_CANCELED) {
      // Still running inside the C library: its request must stay valid, so
      // it is left to it.
      return "";
    }
    delete lookup;
    return "";
  }
  std::string text;
  if (gai_error(&lookup->request) == 0 && lookup->request.ar_result) {
    for (addrinfo* entry = lookup->request.ar_result; entry; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET)
        continue;
      char dotted[INET_ADDRSTRLEN] = {0};
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof(dotted)))
        text = dotted;
      break;
    }
    freeaddrinfo(lookup->request.ar_result);
  }
  delete lookup;
  return text;
}

}  // namespace os
}  // namespace platform
