// The proxy script the engine gets at start. Only the hosts HttpDNS maps go
// to the loopback proxy (which connects them to their HttpDNS address);
// every other request goes DIRECT, with the engine's own resolution, cache
// and connection limits. The engine opens at most 32 connections to one
// proxy server but 6 to one host, so the mapped hosts are spread over
// several proxy ports, a few per port, so that no host is held below its
// direct limit by the others sharing its port.
#ifndef PLATFORM_CEF_PROXY_PAC_H_
#define PLATFORM_CEF_PROXY_PAC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace cef {

// 5 hosts of 6 connections each make 30: under the engine's 32 per proxy
// server, so the hosts of one port can all hold their direct limit at once.
constexpr std::size_t kProxiedHostsPerPort = 5;
// The hosts the script names: the service's own host names, a handful in
// practice. 100 keeps the script small and the proxy at 20 listening ports;
// hosts past it go DIRECT by name (one log line).
constexpr std::size_t kMaxProxiedHosts = 100;

// The proxy ports |hosts| names need (none for none).
std::size_t ProxyPortsFor(std::size_t hosts);

// The host names a script may name: lower case, plain host-name characters,
// no duplicates, at most kMaxProxiedHosts (the first ones), in the order
// given. |dropped| (optional) counts the names left out.
std::vector<std::string> ProxiedHosts(const std::vector<std::string>& hosts,
                                      std::size_t* dropped);

// The script: host number i of |hosts| (already ProxiedHosts) goes to
// "PROXY 127.0.0.1:" + |ports|[i / kProxiedHostsPerPort], every other host
// DIRECT. Empty when |ports| has fewer than ProxyPortsFor(hosts) entries.
std::string BuildProxyPac(const std::vector<std::string>& hosts,
                          const std::vector<std::uint16_t>& ports);

// The script as the data URL the engine's "--proxy-pac-url" takes.
std::string ProxyPacDataUrl(const std::string& script);

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_PROXY_PAC_H_
