#include "src/browser/page_proxy_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <system_error>

namespace Corvane {
namespace page_proxy {

namespace {

// A connection tries the addresses in turn; a few are enough to get past
// one that refuses.
constexpr std::size_t kMaxAddresses = 8;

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

ResolvedAddresses SystemResolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  ResolvedAddresses result;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
    return result;
  for (addrinfo* at = found; at && result.addresses.size() < kMaxAddresses; at = at->ai_next) {
    if (at->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    sockaddr_storage address{};
    memcpy(&address, at->ai_addr, at->ai_addrlen);
    result.addresses.push_back(address);
    result.sizes.push_back(at->ai_addrlen);
  }
  freeaddrinfo(found);
  return result;
}

ProxyResolver::ProxyResolver(NameResolver resolve, std::size_t max_lookups, int wake_fd)
    : resolve_(resolve ? std::move(resolve) : NameResolver(&SystemResolve)),
      max_lookups_(max_lookups),
      wake_fd_(wake_fd) {}

ProxyResolver::~ProxyResolver() {
  Stop();
}

bool ProxyResolver::Request(const std::string& key, const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_)
    return false;
  auto found = lookups_.find(key);
  if (found != lookups_.end()) {
    // Running (or answered and not yet taken): the new waiter joins it.
    found->second->abandoned = false;
    return true;
  }
  if (lookups_.size() >= max_lookups_)
    return false;
  auto lookup = std::make_unique<Lookup>();
  try {
    lookup->thread = std::thread(&ProxyResolver::Run, this, key, host, port);
  } catch (const std::system_error&) {
    // No thread to be had: the request gets the same answer as past the bound.
    return false;
  }
  lookups_[key] = std::move(lookup);
  return true;
}

void ProxyResolver::Abandon(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = lookups_.find(key);
  if (found != lookups_.end())
    found->second->abandoned = true;
}

void ProxyResolver::Run(std::string key, std::string host, int port) {
  ResolvedAddresses result = resolve_(host, port);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = lookups_.find(key);
    if (found == lookups_.end())
      return;
    found->second->result = std::move(result);
    found->second->done = true;
  }
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof(one)) < 0) {
    // Only a full counter fails, and the poll loop then wakes anyway.
  }
}

std::vector<std::pair<std::string, ResolvedAddresses>> ProxyResolver::TakeResults() {
  std::vector<std::pair<std::string, ResolvedAddresses>> results;
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = lookups_.begin(); it != lookups_.end();) {
      if (!it->second->done) {
        ++it;
        continue;
      }
      if (!it->second->abandoned)
        results.emplace_back(it->first, std::move(it->second->result));
      finished.push_back(std::move(it->second->thread));
      it = lookups_.erase(it);
    }
  }
  // Each has stored its answer and only returns now.
  for (std::thread& thread : finished)
    thread.join();
  return results;
}

void ProxyResolver::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto& entry : lookups_)
      threads.push_back(std::move(entry.second->thread));
  }
  for (std::thread& thread : threads) {
    if (thread.joinable())
      thread.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  lookups_.clear();
}

}  // namespace page_proxy
}  // namespace Corvane
