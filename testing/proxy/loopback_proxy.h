#ifndef TESTING_PROXY_LOOPBACK_PROXY_H_
#define TESTING_PROXY_LOOPBACK_PROXY_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn_testing {

// A forward proxy on 127.0.0.1 for tests: HTTP CONNECT tunnels or SOCKS5 (no authentication,
// or user name and password as RFC 1929 has it). It tunnels only to 127.0.0.1 (or
// "localhost"), and records each tunnel target and the credentials offered. It can refuse
// every tunnel or demand credentials.
//
// Each client connection runs on a thread of its own; Stop() (or the destructor) closes every
// socket and joins them.
class LoopbackProxy {
 public:
  enum class Kind { kHttpConnect, kSocks5 };

  struct Tunnel {
    std::string target;  // "host:port" as asked
    bool has_credentials = false;
    std::string username;  // as offered
    std::string password;
    bool opened = false;  // the proxy connected it and answered success
  };

  explicit LoopbackProxy(Kind kind);
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  // Listens on 127.0.0.1 on a free port; false when it cannot.
  bool Start();
  void Stop();
  std::uint16_t port() const { return port_; }

  // Demand these credentials (HTTP: Basic "Proxy-Authorization"; SOCKS5: method 2); empty
  // user name: none demanded.
  void RequireCredentials(const std::string& username, const std::string& password);
  // Refuse every tunnel (HTTP 403; SOCKS5 reply 2, "not allowed").
  void SetRefuse(bool refuse) { refuse_ = refuse; }

  std::vector<Tunnel> Tunnels() const;
  // Client connections accepted so far.
  int ConnectionCount() const { return connections_.load(); }

 private:
  void AcceptLoop();
  void Serve(int client);
  bool ServeHttpConnect(int client, Tunnel& tunnel, int& upstream);
  bool ServeSocks5(int client, Tunnel& tunnel, int& upstream);
  bool CredentialsMatch(const Tunnel& tunnel) const;
  void Record(const Tunnel& tunnel);
  void Relay(int client, int upstream);

  const Kind kind_;
  int listener_ = -1;
  int stop_fd_ = -1;  // an eventfd that wakes every poll when Stop() runs
  std::uint16_t port_ = 0;
  std::atomic<bool> refuse_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string username_;
  std::string password_;
  std::vector<Tunnel> tunnels_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace zarn_testing

#endif  // TESTING_PROXY_LOOPBACK_PROXY_H_
