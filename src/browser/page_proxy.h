// The browser engine's proxy on 127.0.0.1: the way page requests reach the
// HttpDNS address of their host. The engine cannot send a request to an
// address with the host name in a "Host" header, but it can send every
// request through a proxy: for a CONNECT (https, WebSocket) or an
// absolute-URL request (plain http) the proxy opens the connection to the
// address HttpDNS gives for the host, while the engine keeps the host name
// for the "Host" header and the TLS name check (the tunnel carries TLS
// unchanged). A host without an HttpDNS address is connected as usual.
//
// Only the engine may use it: every request must carry the per-process
// credential (Basic "Proxy-Authorization"), which the engine asks the
// browser for through its proxy challenge. Another local user gets 407.
//
// The engine sends it only the host:port pairs of the hosts HttpDNS serves
// (its proxy script names them, proxy_pac.h), each on a listening port of
// its own so that the engine's limit per proxy server never holds a pair
// below its direct limit.
// One owned thread polls every connection and every name look-up (a host
// whose HttpDNS address is not known yet, page_proxy_resolver.h).
// Every phase has a time-out and the number of connections and the bytes
// each may hold are bounded.
#ifndef SRC_BROWSER_PAGE_PROXY_H_
#define SRC_BROWSER_PAGE_PROXY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/proxy_pac.h"

class HttpDNSUrlMapper;

namespace Corvane {

class PageProxy {
 public:
  struct Limits {
    std::size_t max_connections = 256;
    // A request head (request line and headers) and a response head.
    std::size_t max_head_bytes = 64 * 1024;
    // Bytes waiting for each direction of a connection.
    std::size_t buffer_bytes = 64 * 1024;
    // From accepting a connection to its complete, authorised request head.
    int head_timeout_ms = 15000;
    // From the request head to the open connection, name resolution included.
    int connect_timeout_ms = 15000;
    // An open connection through which no byte moves for this long ends
    // (long enough for a held long-poll answer or a quiet WebSocket).
    int idle_timeout_ms = 600000;
    // Hosts being looked up at once, each on its own resolver channel (a
    // socket or two): enough for every host a page or two may name while
    // HttpDNS has no address, few beside the connection bound. A look-up
    // whose connections all went ends at once and leaves its place free.
    std::size_t max_pending_lookups = 64;
    // Where names are looked up: empty for the system's configuration
    // (resolv.conf and the hosts file); "127.0.0.1:<port>" names the only
    // server to ask (a test's).
    std::string name_server;
    // The wait for one try of a look-up, in milliseconds; 0 keeps the
    // system's ("options timeout" of resolv.conf).
    int lookup_try_timeout_ms = 0;
  };

  // The HttpDNS address (dotted quad) to connect to for |url|
  // ("scheme://host:port/"); empty for none.
  using AddressLookup = std::function<std::string(const std::string& url)>;

  enum Error {
    kOk = 0,
    kAlreadyStarted = 1,
    kNoRandom = 2,
    kListenFailed = 3,
    kThreadFailed = 4,
    kBadPortCount = 5,
  };

  // One port per host:port pair the engine's proxy script can name.
  static constexpr std::size_t kMaxListenPorts =
      (platform::cef::kMaxProxiedPairs + platform::cef::kProxiedPairsPerPort - 1) /
      platform::cef::kProxiedPairsPerPort;

  explicit PageProxy(AddressLookup lookup);
  PageProxy(AddressLookup lookup, Limits limits);
  // Stops.
  ~PageProxy();
  PageProxy(const PageProxy&) = delete;
  PageProxy& operator=(const PageProxy&) = delete;

  // Makes a fresh credential, listens on 127.0.0.1 on |listen_ports| free
  // ports (1 to kMaxListenPorts) and starts the poll thread. Returns an Error.
  int Start(std::size_t listen_ports = 1);
  // Closes every connection, ends every look-up and joins the poll thread.
  // Idempotent.
  void Stop();

  // The first listening port, and all of them.
  std::uint16_t port() const;
  const std::vector<std::uint16_t>& ports() const;
  // The credential the engine must offer (after a successful Start()).
  const std::string& user() const;
  const std::string& password() const;

  // Whether the request to |url| went through a connection to an HttpDNS
  // address: for plain http the proxy saw the request itself; otherwise the
  // latest connection opened for the URL's host and port tells (the engine
  // keeps sending a host's requests through its open tunnel). False for a
  // host the proxy never connected.
  bool UsedHttpDNS(const std::string& url) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The lookup over |mapper|: the address out of the URL GetIpUrl rewrites
// |url| to (no referrer: the engine always names the host); empty when the
// mapper has none or gives no dotted quad.
std::string HttpDNSAddressFor(HttpDNSUrlMapper* mapper, const std::string& url);

}  // namespace Corvane

#endif  // SRC_BROWSER_PAGE_PROXY_H_
