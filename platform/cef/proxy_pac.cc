#include "platform/cef/proxy_pac.h"

#include <set>

#include "platform/base/base64.h"
#include "platform/base/url.h"

namespace platform {
namespace cef {

namespace {

// "host" or "host:port" in lower case, the port in decimal without leading
// zeros; false for anything else.
bool SplitEntry(std::string entry, std::string* host, int* port) {
  for (char& c : entry) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  *port = 0;
  const std::size_t colon = entry.find(':');
  if (colon != std::string::npos) {
    const std::string digits = entry.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits[0] == '0')
      return false;
    for (char c : digits) {
      if (c < '0' || c > '9')
        return false;
    }
    *port = std::stoi(digits);
    if (*port > 65535)
      return false;
    entry.resize(colon);
  }
  // Only host-name characters ever reach the script, so a name can never
  // end its string literal or be taken for code.
  if (!platform::base::IsHostNameText(entry))
    return false;
  *host = entry;
  return true;
}

}  // namespace

std::size_t ProxyPortsFor(std::size_t pairs) {
  return (pairs + kProxiedPairsPerPort - 1) / kProxiedPairsPerPort;
}

std::vector<std::string> ProxiedPairs(const std::vector<std::string>& hosts,
                                      std::size_t* dropped) {
  std::vector<std::string> named;
  std::set<std::string> seen;
  std::size_t left_out = 0;
  for (const std::string& entry : hosts) {
    std::string host;
    int port = 0;
    if (!SplitEntry(entry, &host, &port))
      continue;
    std::vector<int> ports;
    if (port != 0)
      ports.push_back(port);
    else
      ports.assign(std::begin(kSchemePorts), std::end(kSchemePorts));
    for (int each : ports) {
      const std::string pair = host + ":" + std::to_string(each);
      if (seen.count(pair))
        continue;
      if (named.size() >= kMaxProxiedPairs) {
        ++left_out;
        continue;
      }
      seen.insert(pair);
      named.push_back(pair);
    }
  }
  if (dropped)
    *dropped = left_out;
  return named;
}

std::string BuildProxyPac(const std::vector<std::string>& pairs,
                          const std::vector<std::uint16_t>& ports) {
  if (ports.size() < ProxyPortsFor(pairs.size()))
    return std::string();
  std::string table;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    table += (table.empty() ? "" : ",") + std::string("\"") + pairs[i] +
             "\":" + std::to_string(ports[i / kProxiedPairsPerPort]);
  }
  // The engine hands the URL without its path; its port is the one written
  // after the host, else the scheme's. Own members only: "constructor" and
  // its kind are no pair of ours.
  return "var ports = {" + table +
         "};\n"
         "var schemePorts = {\"http\": \"80\", \"ws\": \"80\", \"https\": \"443\", "
         "\"wss\": \"443\"};\n"
         "function FindProxyForURL(url, host) {\n"
         "  var parts = /^([a-zA-Z][a-zA-Z0-9+.-]*):\\/\\/(?:[^\\/?#@]*@)?"
         "(\\[[^\\]]*\\]|[^\\/?#:]*)(?::([0-9]+))?/.exec(url);\n"
         "  if (!parts) return \"DIRECT\";\n"
         "  var scheme = parts[1].toLowerCase();\n"
         "  var port = parts[3] ? String(parseInt(parts[3], 10)) :\n"
         "      (Object.prototype.hasOwnProperty.call(schemePorts, scheme) ? "
         "schemePorts[scheme] : \"\");\n"
         "  var pair = host.toLowerCase() + \":\" + port;\n"
         "  if (!Object.prototype.hasOwnProperty.call(ports, pair)) return \"DIRECT\";\n"
         "  return \"PROXY 127.0.0.1:\" + ports[pair];\n"
         "}\n";
}

std::string ProxyPacDataUrl(const std::string& script) {
  return "data:application/x-ns-proxy-autoconfig;base64," + platform::base::Base64Encode(script);
}

}  // namespace cef
}  // namespace platform
