// The page proxy's name look-ups, for a host whose HttpDNS address is not
// known when the engine asks for it. Each host being looked up has a thread
// of its own, so a host whose name server never answers delays no other
// host; a look-up nobody waits for any more is abandoned: its answer is
// dropped, and a later request for the same host joins it instead of
// starting another. The system resolver cannot be interrupted, so an
// abandoned look-up's thread ends when the resolver gives up.
#ifndef SRC_BROWSER_PAGE_PROXY_RESOLVER_H_
#define SRC_BROWSER_PAGE_PROXY_RESOLVER_H_

#include <sys/socket.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Corvane {
namespace page_proxy {

struct ResolvedAddresses {
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> sizes;
};

// The addresses of |host| for |port|; none when it has none.
using NameResolver = std::function<ResolvedAddresses(const std::string& host, int port)>;
// The IPv4 and IPv6 literals of |literals| (others are skipped) for |port|.
ResolvedAddresses AddressesOf(const std::vector<std::string>& literals, int port);
// The system's resolver (getaddrinfo), at most a few addresses.
ResolvedAddresses SystemResolve(const std::string& host, int port);

class ProxyResolver {
 public:
  // |wake_fd| (an eventfd) is written once a look-up has an answer.
  ProxyResolver(NameResolver resolve, std::size_t max_lookups, int wake_fd);
  ~ProxyResolver();
  ProxyResolver(const ProxyResolver&) = delete;
  ProxyResolver& operator=(const ProxyResolver&) = delete;

  // Looks up |host| for |port| under |key| unless that look-up runs already.
  // False when |max_lookups| look-ups run (abandoned ones included).
  bool Request(const std::string& key, const std::string& host, int port);
  // Nobody waits for |key| any more: its answer will be dropped.
  void Abandon(const std::string& key);
  // The answers that came since the last call (abandoned ones left out).
  std::vector<std::pair<std::string, ResolvedAddresses>> TakeResults();
  // Joins every thread (each finishes its system look-up first). Idempotent.
  void Stop();

 private:
  struct Lookup {
    std::thread thread;
    bool abandoned = false;
    bool done = false;
    ResolvedAddresses result;
  };
  void Run(std::string key, std::string host, int port);

  const NameResolver resolve_;
  const std::size_t max_lookups_;
  const int wake_fd_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::map<std::string, std::unique_ptr<Lookup>> lookups_;
};

}  // namespace page_proxy
}  // namespace Corvane

#endif  // SRC_BROWSER_PAGE_PROXY_RESOLVER_H_
