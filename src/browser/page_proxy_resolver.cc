#include "src/browser/page_proxy_resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "src/logging/logging.h"

namespace Corvane {
namespace page_proxy {

namespace {

// A connection tries the addresses in turn; a few are enough to get past
// one that refuses.
constexpr std::size_t kMaxAddresses = 8;

// c-ares asks for its process-wide set-up once, before any channel; on
// Linux it has nothing that can fail, and it is never undone (other proxies
// of the process may still run).
bool LibraryReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS; });
  return ready;
}

}  // namespace

ResolvedAddresses AddressesOf(const std::vector<std::string>& literals, int port) {
  ResolvedAddresses out;
  for (const std::string& literal : literals) {
    if (out.addresses.size() >= kMaxAddresses)
      break;
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, literal.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<std::uint16_t>(port));
      out.addresses.push_back(storage);
      out.sizes.push_back(sizeof(sockaddr_in));
    } else if (inet_pton(AF_INET6, literal.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<std::uint16_t>(port));
      out.addresses.push_back(storage);
      out.sizes.push_back(sizeof(sockaddr_in6));
    }
  }
  return out;
}

struct ProxyResolver::Lookup {
  std::uint64_t number = 0;
  ares_channel channel = nullptr;
  bool done = false;
  ResolvedAddresses result;

  // c-ares' answer, on the poll thread inside ares_getaddrinfo or
  // ares_process_fd, or inside ares_destroy when cancelled.
  static void OnAnswer(void* arg, int status, int /*timeouts*/, ares_addrinfo* found) {
    auto* lookup = static_cast<Lookup*>(arg);
    lookup->done = true;
    if (status == ARES_SUCCESS && found) {
      for (ares_addrinfo_node* at = found->nodes;
           at && lookup->result.addresses.size() < kMaxAddresses; at = at->ai_next) {
        if (!at->ai_addr || at->ai_addrlen > sizeof(sockaddr_storage))
          continue;
        sockaddr_storage address{};
        memcpy(&address, at->ai_addr, at->ai_addrlen);
        lookup->result.addresses.push_back(address);
        lookup->result.sizes.push_back(at->ai_addrlen);
      }
    }
    if (found)
      ares_freeaddrinfo(found);
  }
};

ProxyResolver::ProxyResolver(Config config) : config_(std::move(config)) {}

ProxyResolver::~ProxyResolver() {
  for (auto& entry : lookups_)
    ares_destroy(entry.second->channel);
}

bool ProxyResolver::Request(const std::string& key, const std::string& host, int port) {
  if (lookups_.count(key))
    return true;
  if (lookups_.size() >= config_.max_lookups || !LibraryReady())
    return false;
  ares_options options{};
  int mask = 0;
  if (config_.try_timeout_ms > 0) {
    options.timeout = config_.try_timeout_ms;
    mask |= ARES_OPT_TIMEOUTMS;
  }
  auto lookup = std::make_unique<Lookup>();
  lookup->number = next_number_++;
  int status = ares_init_options(&lookup->channel, &options, mask);
  if (status == ARES_SUCCESS && !config_.name_server.empty())
    status = ares_set_servers_ports_csv(lookup->channel, config_.name_server.c_str());
  if (status != ARES_SUCCESS) {
    LOG(WARNING) << "[PageProxy] no resolver for " << key << ": " << ares_strerror(status);
    if (lookup->channel)
      ares_destroy(lookup->channel);
    return false;
  }
  Lookup* started = lookup.get();
  lookups_[key] = std::move(lookup);
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const std::string service = std::to_string(port);
  // The hosts file may answer at once, inside this call.
  ares_getaddrinfo(started->channel, host.c_str(), service.c_str(), &hints, &Lookup::OnAnswer,
                   started);
  return true;
}

void ProxyResolver::Cancel(const std::string& key) {
  auto found = lookups_.find(key);
  if (found == lookups_.end())
    return;
  std::unique_ptr<Lookup> lookup = std::move(found->second);
  lookups_.erase(found);
  // Ends its queries and closes its sockets; the answer callback runs once
  // more (ARES_EDESTRUCTION) into |lookup|, which is still alive.
  ares_destroy(lookup->channel);
}

void ProxyResolver::AddSockets(std::vector<pollfd>* fds, Clock::time_point* deadline) {
  polled_.clear();
  const Clock::time_point now = Clock::now();
  for (auto& entry : lookups_) {
    Lookup* lookup = entry.second.get();
    if (lookup->done) {
      *deadline = now;
      continue;
    }
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(lookup->channel, sockets, ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i))
        events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i))
        events |= POLLOUT;
      if (!events)
        break;
      fds->push_back({sockets[i], events, 0});
      polled_.push_back(lookup->number);
    }
    timeval left{};
    if (const timeval* next = ares_timeout(lookup->channel, nullptr, &left)) {
      const auto wait =
          std::chrono::seconds(next->tv_sec) + std::chrono::microseconds(next->tv_usec);
      *deadline = std::min(*deadline, now + std::chrono::duration_cast<Clock::duration>(wait));
    }
  }
}

std::vector<std::pair<std::string, ResolvedAddresses>> ProxyResolver::Process(const pollfd* fds,
                                                                              std::size_t count) {
  std::map<std::uint64_t, Lookup*> by_number;
  for (auto& entry : lookups_)
    by_number[entry.second->number] = entry.second.get();
  for (std::size_t i = 0; i < count && i < polled_.size(); ++i) {
    if (!fds[i].revents)
      continue;
    auto found = by_number.find(polled_[i]);
    // Cancelled since the poll set was made: its socket is closed.
    if (found == by_number.end() || found->second->done)
      continue;
    const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
    const bool writable = fds[i].revents & POLLOUT;
    ares_process_fd(found->second->channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                    writable ? fds[i].fd : ARES_SOCKET_BAD);
  }
  std::vector<std::pair<std::string, ResolvedAddresses>> results;
  for (auto it = lookups_.begin(); it != lookups_.end();) {
    Lookup* lookup = it->second.get();
    // With no socket named, c-ares sends the retries that are due and ends
    // the look-ups whose tries are spent.
    if (!lookup->done)
      ares_process_fd(lookup->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    if (!lookup->done) {
      ++it;
      continue;
    }
    results.emplace_back(it->first, std::move(lookup->result));
    ares_destroy(lookup->channel);
    it = lookups_.erase(it);
  }
  return results;
}

}  // namespace page_proxy
}  // namespace Corvane
