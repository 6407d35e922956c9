// The page proxy's name look-ups, for a host whose HttpDNS address is not
// known when the engine asks for it. They run on c-ares, driven by the
// proxy's own poll loop rather than by a thread of their own: the loop
// already waits on every socket and deadline of the proxy, so a look-up's
// sockets simply join its poll set, its answer reaches the waiting
// connections without a lock or a wake-up, and cancelling happens on the
// thread that owns the look-up, at once and with nothing left running.
//
// Each host being looked up has a c-ares channel of its own, so a host whose
// name server never answers delays no other host, and a look-up nobody waits
// for any more is cancelled by destroying its channel: no further datagram
// is sent for it and its place under the bound is free again (c-ares can
// only cancel a channel's queries all together). A channel is made for each
// look-up from the system's configuration as it stands then (resolv.conf,
// the hosts file and the order nsswitch.conf gives them).
#ifndef SRC_BROWSER_PAGE_PROXY_RESOLVER_H_
#define SRC_BROWSER_PAGE_PROXY_RESOLVER_H_

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Corvane {
namespace page_proxy {

struct ResolvedAddresses {
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> sizes;
};

// The IPv4 and IPv6 literals of |literals| (others are skipped) for |port|.
ResolvedAddresses AddressesOf(const std::vector<std::string>& literals, int port);

class ProxyResolver {
 public:
  using Clock = std::chrono::steady_clock;

  struct Config {
    // Look-ups running at once; a request past it is refused.
    std::size_t max_lookups = 64;
    // Empty: the system's name servers. Otherwise "address:port", the only
    // server asked (a test's server on 127.0.0.1).
    std::string name_server;
    // The wait for one try; 0 keeps the system's ("options timeout").
    int try_timeout_ms = 0;
  };

  explicit ProxyResolver(Config config);
  // Cancels every look-up.
  ~ProxyResolver();
  ProxyResolver(const ProxyResolver&) = delete;
  ProxyResolver& operator=(const ProxyResolver&) = delete;

  // Looks up |host| for |port| under |key| unless that look-up runs already
  // (the new waiter then joins it). False when |max_lookups| look-ups run or
  // c-ares cannot start one. The answer may already be there: the next
  // Process() hands it out.
  bool Request(const std::string& key, const std::string& host, int port);
  // Nobody waits for |key| any more: its queries end now.
  void Cancel(const std::string& key);
  // How many look-ups run (the bound counts these).
  std::size_t Running() const { return lookups_.size(); }

  // Appends the sockets of every running look-up with what each waits for,
  // and brings |deadline| forward to the earliest retry or time-out.
  void AddSockets(std::vector<pollfd>* fds, Clock::time_point* deadline);
  // Takes what poll reported for the sockets AddSockets appended (|fds|,
  // |count| of them; look-ups cancelled since are skipped), sends retries
  // that are due, and returns the answers that have come: per key, its
  // addresses (none when the name has none or the look-up failed).
  std::vector<std::pair<std::string, ResolvedAddresses>> Process(const pollfd* fds,
                                                                 std::size_t count);

 private:
  struct Lookup;

  const Config config_;
  std::map<std::string, std::unique_ptr<Lookup>> lookups_;
  // The look-up each socket AddSockets appended belongs to, by its number.
  std::vector<std::uint64_t> polled_;
  std::uint64_t next_number_ = 1;
};

}  // namespace page_proxy
}  // namespace Corvane

#endif  // SRC_BROWSER_PAGE_PROXY_RESOLVER_H_
