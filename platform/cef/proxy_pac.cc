#include "platform/cef/proxy_pac.h"

#include <set>

#include "platform/base/base64.h"
#include "platform/base/url.h"

namespace platform {
namespace cef {

std::size_t ProxyPortsFor(std::size_t hosts) {
  return (hosts + kProxiedHostsPerPort - 1) / kProxiedHostsPerPort;
}

std::vector<std::string> ProxiedHosts(const std::vector<std::string>& hosts,
                                      std::size_t* dropped) {
  std::vector<std::string> named;
  std::set<std::string> seen;
  std::size_t left_out = 0;
  for (std::string host : hosts) {
    for (char& c : host) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    // Only host-name characters ever reach the script, so a name can never
    // end its string literal or be taken for code.
    if (!platform::base::IsHostNameText(host) || seen.count(host))
      continue;
    if (named.size() >= kMaxProxiedHosts) {
      ++left_out;
      continue;
    }
    seen.insert(host);
    named.push_back(host);
  }
  if (dropped)
    *dropped = left_out;
  return named;
}

std::string BuildProxyPac(const std::vector<std::string>& hosts,
                          const std::vector<std::uint16_t>& ports) {
  if (ports.size() < ProxyPortsFor(hosts.size()))
    return std::string();
  std::string table;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    table += (table.empty() ? "" : ",") + std::string("\"") + hosts[i] +
             "\":" + std::to_string(ports[i / kProxiedHostsPerPort]);
  }
  // Own members only: "constructor" and its kind are no host of ours.
  return "var ports = {" + table +
         "};\n"
         "function FindProxyForURL(url, host) {\n"
         "  var name = host.toLowerCase();\n"
         "  if (!Object.prototype.hasOwnProperty.call(ports, name)) return \"DIRECT\";\n"
         "  return \"PROXY 127.0.0.1:\" + ports[name];\n"
         "}\n";
}

std::string ProxyPacDataUrl(const std::string& script) {
  return "data:application/x-ns-proxy-autoconfig;base64," + platform::base::Base64Encode(script);
}

}  // namespace cef
}  // namespace platform
