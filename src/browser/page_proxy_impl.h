// The page proxy's inside, shared by its poll loop (page_proxy.cc) and its
// relay (page_proxy_relay.cc). Everything here runs on the poll thread
// except Start, Stop and UsedHttpDNS; the look-ups (page_proxy_resolver.h)
// run on it too.
#ifndef SRC_BROWSER_PAGE_PROXY_IMPL_H_
#define SRC_BROWSER_PAGE_PROXY_IMPL_H_

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/browser/page_proxy.h"
#include "src/browser/page_proxy_credential.h"
#include "src/browser/page_proxy_resolver.h"

namespace Corvane {

class PageProxy::Impl {
 public:
  Impl(AddressLookup lookup, Limits limits);
  ~Impl() { Stop(); }

  int Start(std::size_t listen_ports);
  void Stop();
  bool UsedHttpDNS(const std::string& url) const;

  std::vector<std::uint16_t> ports_;
  page_proxy::ProxyCredential credential_;

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { kHead, kResolving, kConnecting, kRelay, kClosing };

  struct Connection {
    std::uint64_t id = 0;
    int client = -1;
    int upstream = -1;
    State state = State::kHead;
    Clock::time_point deadline;
    std::string head;         // client bytes until the tunnel opens
    std::string to_upstream;  // bytes waiting for the upstream
    std::string to_client;    // bytes waiting for the client
    // Plain http: the upstream's bytes until the response head ends.
    std::string response_head;
    bool plain_http = false;
    bool response_head_done = false;
    bool client_eof = false;
    bool upstream_eof = false;
    bool upstream_write_shut = false;
    bool client_write_shut = false;
    page_proxy::ResolvedAddresses addresses;
    std::size_t next_address = 0;
    std::string target;  // "host:port": the log, and the look-up it waits for
  };

  // The poll set of one round: the wake fd, the listeners, the look-ups'
  // sockets from |first_lookup| (|lookup_sockets| of them), then the
  // connections'; per entry its connection (0 for the others) and whether
  // it is the upstream side.
  struct PollSet {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> owners;
    std::vector<bool> is_upstream;
    std::size_t first_lookup = 0;
    std::size_t lookup_sockets = 0;
    void Add(int fd, short events, std::uint64_t owner, bool upstream);
  };

  // page_proxy.cc: the loop, the heads, the memory of what used HttpDNS.
  void Run();
  Clock::time_point BuildPollSet(PollSet* set);
  void Dispatch(const PollSet& set);
  void ExpireDeadlines();
  void Accept(int listener);
  void ReadHead(Connection* c);
  void OnHead(Connection* c);
  void TakeLookupResults(const PollSet& set);
  void Remember(const std::string& url, const std::string& host_port, bool used);
  Connection* Find(std::uint64_t id);

  // page_proxy_relay.cc: connecting and moving bytes.
  void Close(Connection* c);
  void Fail(Connection* c, int code, const char* reason);
  void FlushClosing(Connection* c, short client_events);
  void StartConnect(Connection* c);
  void OnConnectResult(Connection* c);
  void OnTunnelOpen(Connection* c);
  void Pump(Connection* c, short client_events, short upstream_events);
  void TakeResponseBytes(Connection* c, const char* data, std::size_t size);
  // Whether another connection still waits for the look-up of |target|.
  bool OthersWaitFor(const Connection* c) const;

  const AddressLookup lookup_;
  const Limits limits_;
  std::vector<int> listeners_;
  int wake_fd_ = -1;
  bool running_ = false;
  std::thread poller_;

  // Poll thread only (made and dropped while it does not run).
  std::unique_ptr<page_proxy::ProxyResolver> resolver_;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::uint64_t next_id_ = 1;
  Clock::time_point accept_paused_until_;

  std::mutex stop_mutex_;
  bool stopping_ = false;  // guarded by stop_mutex_

  mutable std::mutex memory_mutex_;
  std::map<std::string, bool> used_by_url_;
  std::deque<std::string> url_order_;
  std::map<std::string, bool> used_by_host_;
  std::deque<std::string> host_order_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_PAGE_PROXY_IMPL_H_
