// One ICMP echo, as IcmpSendEcho2 sends it on Windows: an ICMP datagram
// socket where net.ipv4.ping_group_range allows one, else a raw socket.
#ifndef PLATFORM_OS_ICMP_ECHO_H_
#define PLATFORM_OS_ICMP_ECHO_H_

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <string>

namespace platform {
namespace os {

struct EchoReply {
  // 0 when the echo came back; kEchoTimedOut, or another non-zero status.
  int status = -1;
  uint32_t round_trip_ms = 0;
};

constexpr int kEchoTimedOut = 11010;
constexpr int kEchoNoSocket = -2;

// Sends one echo with |payload| to the dotted IPv4 |address| and waits for
// its reply at most |timeout_ms|. Returns 0 when a reply came (|reply| holds
// its status and round trip), kEchoTimedOut when none came in time, or
// kEchoNoSocket / an errno value when the echo could not be sent.
int SendIcmpEcho(const std::string& address,
                 const void* payload,
                 size_t payload_size,
                 int timeout_ms,
                 EchoReply* reply);

// Resolves |host| to its first IPv4 address in dotted form, waiting at most
// |timeout_ms|, and no longer than a tenth of a second after |abort| (when
// given) becomes true. Empty when it does not resolve in time.
std::string ResolveIpv4(const std::string& host,
                        int timeout_ms,
                        const std::atomic<bool>* abort = nullptr);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_ICMP_ECHO_H_
