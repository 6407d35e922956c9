// The proxy script the engine gets at start. Only the host:port pairs of the
// hosts HttpDNS serves go to the loopback proxy (which connects them to
// their HttpDNS address); every other request goes DIRECT, with the engine's
// own resolution, cache and connection limits. The engine opens at most 32
// connections to one proxy server, and at most 6 to one group, which is a
// scheme (http, or https as a CONNECT tunnel), a host:port pair and a
// credentials mode (with and without cookies): one pair may hold 24. Each
// pair has a proxy port of its own, so that no pair is held below its direct
// limit by another one, and a page that holds a host's closed ports cannot
// starve its open ones: a port of a mapped host that the script does not
// name goes DIRECT.
#ifndef PLATFORM_CEF_PROXY_PAC_H_
#define PLATFORM_CEF_PROXY_PAC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace cef {

// 1 pair x 2 schemes x 2 credentials modes x 6 connections make 24: under
// the engine's 32 per proxy server, so a pair holds its direct limit in
// every group at once. Both schemes of a pair go through the proxy, as every
// http and https request to an HttpDNS host goes to its HttpDNS address,
// whatever its port; a second pair on the port could reach 48.
constexpr std::size_t kProxiedPairsPerPort = 1;
// The pairs the script names: the service's own hosts on their scheme's
// ports, a handful in practice. 128 keeps the script small and the proxy at
// 128 listening ports; pairs past it go DIRECT (counted, one log line).
constexpr std::size_t kMaxProxiedPairs = 128;
// The ports a host named without one is used on: https and http (and their
// WebSocket forms).
constexpr std::uint16_t kSchemePorts[] = {443, 80};

// The proxy ports |pairs| pairs need (none for none).
std::size_t ProxyPortsFor(std::size_t pairs);

// The host:port pairs a script may name, from host names ("host", used on
// each of kSchemePorts) and host names with a port ("host:port"): lower
// case, plain host-name characters, ports 1 to 65535, no duplicates, at most
// kMaxProxiedPairs (the first ones), in the order given. |dropped|
// (optional) counts the pairs left out for the bound.
std::vector<std::string> ProxiedPairs(const std::vector<std::string>& hosts,
                                      std::size_t* dropped);

// The script: pair number i of |pairs| (already ProxiedPairs) goes to
// "PROXY 127.0.0.1:" + |ports|[i / kProxiedPairsPerPort], every other host
// and port DIRECT; a URL without a port is on its scheme's. Empty when
// |ports| has fewer than ProxyPortsFor(pairs) entries.
std::string BuildProxyPac(const std::vector<std::string>& pairs,
                          const std::vector<std::uint16_t>& ports);

// The script as the data URL the engine's "--proxy-pac-url" takes.
std::string ProxyPacDataUrl(const std::string& script);

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_PROXY_PAC_H_
