/*
 * Turns the raw text of a request head into the place to connect to and, for plain http, the head
 * to send there. ParseHead splits the text into method, target and headers; ReadTarget takes that
 * result and has SplitAuthority check the host and port. The parsing functions keep no state and
 * return false on bad input, when their output may be partly filled and must not be used.
 */
#include "src/browser/page_proxy_head.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/base/url.h"

namespace Corvane {
namespace page_proxy {

bool EqualsNoCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// A text shorter than the prefix gives false, as the comparison then meets its terminating zero.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
    ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
    --end;
  return text.substr(begin, end - begin);
}

bool SplitAuthority(const std::string& authority,
                    int default_port,
                    std::string* host,
                    int* port,
                    bool* ipv6) {
  std::string port_text;
  *ipv6 = false;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos)
      return false;
    *host = authority.substr(1, close - 1);
    *ipv6 = true;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':')
        return false;
      port_text = authority.substr(close + 2);
    }
    in6_addr address;
    // Brackets admit a literal IPv6 address alone: "[::1]:443" gives "::1" and 443, while "[]" or
    // a name in brackets fails here.
    if (inet_pton(AF_INET6, host->c_str(), &address) != 1)
      return false;
  } else {
    const std::size_t colon = authority.rfind(':');
    *host = authority.substr(0, colon);
    if (colon != std::string::npos)
      port_text = authority.substr(colon + 1);
    if (!platform::base::IsHostNameText(*host))
      return false;
  }
  // A missing port and an empty one ("host:") both take the default.
  if (port_text.empty()) {
    if (default_port <= 0)
      return false;
    *port = default_port;
    return true;
  }
  // Five digits at most keep the sum below within an int; 99999 gets through here and falls to the
  // range check.
  if (port_text.size() > 5)
    return false;
  int value = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535)
    return false;
  *port = value;
  return true;
}

std::string HostPortKey(std::string host, int port) {
  // Lower case makes "Example.com:443" and "example.com:443" one key. tolower needs the unsigned
  // char, as a negative value would be undefined.
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return host + ":" + std::to_string(port);
}

std::string ErrorAnswer(int code, const char* reason) {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason +
         "\r\nContent-Length: 0\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n";
}

std::string RequestHead::Header(const char* name) const {
  for (const auto& header : headers) {
    if (EqualsNoCase(header.first, name))
      return header.second;
  }
  return std::string();
}

bool ParseHead(const std::string& head, RequestHead* out) {
  std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  // The first and the last space frame the target, so a single space is refused. With more than
  // two, the target itself holds a space and is refused below.
  if (first == std::string::npos || last == first)
    return false;
  out->method = line.substr(0, first);
  out->target = line.substr(first + 1, last - first - 1);
  if (!StartsWithNoCase(line.substr(last + 1), "HTTP/1.") || out->method.empty() ||
      out->target.empty() || out->target.find(' ') != std::string::npos) {
    return false;
  }
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    // The empty line ends the headers: there the next "\r\n" stands right at |at|.
    if (end == std::string::npos || end == at)
      break;
    const std::string header = head.substr(at, end - at);
    const std::size_t colon = header.find(':');
    if (colon == std::string::npos || colon == 0)
      return false;
    // Repeated headers stay in their order. They are appended, so |out| should come in empty.
    out->headers.emplace_back(header.substr(0, colon), Trim(header.substr(colon + 1)));
    at = end + 2;
  }
  return true;
}

bool ReadTarget(const RequestHead& request, RequestTarget* out) {
  if (EqualsNoCase(request.method, "CONNECT")) {
    // The default port 0 makes a CONNECT without a port fail.
    if (!SplitAuthority(request.target, 0, &out->host, &out->port, &out->ipv6))
      return false;
    out->url = std::string("https://") + (out->ipv6 ? "[" + out->host + "]" : out->host) + ":" +
               std::to_string(out->port) + "/";
    return true;
  }
  if (!StartsWithNoCase(request.target, "http://"))
    return false;
  const std::string rest = request.target.substr(7);
  const std::size_t path_at = rest.find_first_of("/?#");
  const std::string authority = rest.substr(0, path_at);
  if (authority.find('@') != std::string::npos ||
      !SplitAuthority(authority, 80, &out->host, &out->port, &out->ipv6)) {
    return false;
  }
  std::string path = path_at == std::string::npos ? "/" : rest.substr(path_at);
  if (path[0] != '/')
    path = "/" + path;
  const std::size_t fragment = path.find('#');
  if (fragment != std::string::npos)
    path.erase(fragment);
  out->plain_http = true;
  out->url = request.target;
  // One request per connection: the upstream closes after its answer, and
  // the engine is told so, so that it never sends the next request (maybe
  // for another host) through this upstream.
  out->upstream_head = request.method + " " + path + " HTTP/1.1\r\n";
  // The proxy credential must not reach the upstream, and the engine's own connection headers
  // could contradict the "Connection: close" added below.
  for (const auto& header : request.headers) {
    if (EqualsNoCase(header.first, "Proxy-Authorization") ||
        EqualsNoCase(header.first, "Proxy-Connection") || EqualsNoCase(header.first, "Connection") ||
        EqualsNoCase(header.first, "Keep-Alive")) {
      continue;
    }
    out->upstream_head += header.first + ": " + header.second + "\r\n";
  }
  out->upstream_head += "Connection: close\r\n\r\n";
  return true;
}

}  // namespace page_proxy
}  // namespace Corvane
